#!/bin/bash
# Installs the build into a scratch DESTDIR as a package would (prefix /usr)
# and checks what a user gets: the files, both manual pages, the desktop
# entry, the icons, the software centres' file, the installed programs, the
# completion; then that uninstalling leaves nothing behind.
# Arguments: the build folder, the source folder, the project's version.
set -u
build=$1 source=$2 version=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

root=$scratch/root
if ! DESTDIR=$root sh "$source/packaging/install.sh" "$build" /usr >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAIL: install.sh"
    exit 1
fi
usr=$root/usr

# Every file a user expects, where a desktop and man look for it.
for file in bin/vaporillantrix bin/vaporillantrix-render \
    share/man/man6/vaporillantrix.6 share/man/man1/vaporillantrix-render.1 \
    share/applications/vaporillantrix.desktop \
    share/bash-completion/completions/vaporillantrix-render \
    share/metainfo/org.vaporillantrix.vaporillantrix.metainfo.xml \
    share/icons/hicolor/scalable/apps/vaporillantrix.svg \
    share/doc/vaporillantrix/README.md share/doc/vaporillantrix/LICENSE; do
    [ -s "$usr/$file" ] || fail "$file is not installed"
done
for program in vaporillantrix vaporillantrix-render; do
    [ -x "$usr/bin/$program" ] || fail "bin/$program is not executable"
done

# Each icon is a PNG of the size its folder says (IHDR: width, height).
for size in 16 22 24 32 48 64 128 256; do
    icon=$usr/share/icons/hicolor/${size}x${size}/apps/vaporillantrix.png
    if [ ! -f "$icon" ]; then
        fail "no ${size}x${size} icon"
        continue
    fi
    header=$(od -An -tx1 -N24 "$icon" | tr -d ' \n')
    expected=$(printf '89504e470d0a1a0a0000000d49484452%08x%08x' "$size" "$size")
    [ "$header" = "$expected" ] || fail "the ${size}x${size} icon is not a ${size}x${size} PNG: $header"
done

# Both pages render without a warning from man or groff, and say the version.
for page in man6/vaporillantrix.6 man1/vaporillantrix-render.1; do
    if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/$page" >"$scratch/page.txt" 2>"$scratch/page.err"; then
        fail "man cannot render $page"
    fi
    [ -s "$scratch/page.err" ] && fail "man warns about $page: $(cat "$scratch/page.err")"
    grep -q "$version" "$scratch/page.txt" || fail "$page does not give the version $version"
done
# Both are dated by the changelog's newest entry, the release they belong to.
released=$(LC_ALL=C date -u -d "$(sed -n 's/^ -- .*>  //p' "$source/debian/changelog" | head -n 1)" '+%B %Y')
for page in man6/vaporillantrix.6 man1/vaporillantrix-render.1; do
    grep -q "^\.TH .* \"$released\" " "$usr/share/man/$page" || fail "$page is not dated $released"
done
# The renderer's page lists every option its --help lists.
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$usr/share/man/man1/vaporillantrix-render.1" 2>/dev/null | sed 's/\xe2\x80\x90/-/g' >"$scratch/render.txt"
options=$("$usr/bin/vaporillantrix-render" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' ' ')
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
    grep -q -- "$option" "$scratch/render.txt" || fail "the renderer's page lacks $option"
done

# Every picture the installed README shows is installed beside it.
for picture in $(sed -n 's/.*!\[[^]]*\](\([^)]*\)).*/\1/p' "$usr/share/doc/vaporillantrix/README.md"); do
    [ -s "$usr/share/doc/vaporillantrix/$picture" ] || fail "the README shows $picture, which is not installed"
done

desktop-file-validate "$usr/share/applications/vaporillantrix.desktop" || fail "desktop-file-validate"
# The terminal the menu opens closes with the program: it holds the end.
grep -qx 'Terminal=true' "$usr/share/applications/vaporillantrix.desktop" || fail "the desktop entry lacks Terminal=true"
grep -qx 'Exec=vaporillantrix --hold' "$usr/share/applications/vaporillantrix.desktop" ||
    fail "the desktop entry does not start the program with --hold"
# The software centres' file is valid, names both programs and the entry.
# Its addresses are not fetched: the tests run without a network.
metainfo=$usr/share/metainfo/org.vaporillantrix.vaporillantrix.metainfo.xml
appstreamcli validate --pedantic --no-net "$metainfo" >"$scratch/appstream.log" 2>&1 ||
    fail "appstreamcli validate: $(cat "$scratch/appstream.log")"
for provided in '<binary>vaporillantrix</binary>' '<binary>vaporillantrix-render</binary>' \
    '<launchable type="desktop-id">vaporillantrix.desktop</launchable>' "<release version=\"$version\""; do
    grep -qF "$provided" "$metainfo" || fail "the metainfo file lacks $provided"
done

# The installed programs run: the renderer writes a picture, and the
# interactive one stops at the menu with status 1 when its input ends.
"$usr/bin/vaporillantrix-render" --version | grep -qx "vaporillantrix-render $version" ||
    fail "--version does not print $version"
if "$usr/bin/vaporillantrix-render" --mode 1 --seed 4711 -o "$scratch/sky.png" 2>"$scratch/render.err"; then
    [ "$(od -An -tx1 -N8 "$scratch/sky.png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the installed renderer wrote no PNG"
else
    fail "the installed renderer failed: $(cat "$scratch/render.err")"
fi
"$usr/bin/vaporillantrix" </dev/null >/dev/null 2>&1
status=$?
[ "$status" -eq 1 ] || fail "the installed program ended with $status at the end of input, not 1"

# The completion registers itself, and completes the options, --mode's keys,
# --format's and --loop's values and picture files after -o, as bash asks it
# to.
mkdir -p "$scratch/pictures/folder"
touch "$scratch/pictures/sky.png" "$scratch/pictures/GREY.PGM" "$scratch/pictures/show.gif" \
    "$scratch/pictures/notes.txt"
completed=$(cd "$scratch/pictures" && PATH=$usr/bin:$PATH bash --norc --noprofile -c '
    source "$1"
    complete -p vaporillantrix-render
    complete_words() {
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _vaporillantrix_render
        printf "%s\n" "$*: $(printf "%s\n" "${COMPREPLY[@]}" | sort | xargs)"
    }
    complete_words vaporillantrix-render --mode ""
    complete_words vaporillantrix-render --format pn
    complete_words vaporillantrix-render --de
    complete_words vaporillantrix-render -o ""
    complete_words vaporillantrix-render --output G
    complete_words vaporillantrix-render --seed ""
    complete_words vaporillantrix-render --format ""
    complete_words vaporillantrix-render --animate --loop o
' bash "$usr/share/bash-completion/completions/vaporillantrix-render" 2>&1)
expected="complete -F _vaporillantrix_render vaporillantrix-render
vaporillantrix-render --mode : 1 2 3 4 5
vaporillantrix-render --format pn: png
vaporillantrix-render --de: --density
vaporillantrix-render -o : GREY.PGM folder show.gif sky.png
vaporillantrix-render --output G: GREY.PGM
vaporillantrix-render --seed : 
vaporillantrix-render --format : gif pgm png
vaporillantrix-render --animate --loop o: off on"
[ "$completed" = "$expected" ] || fail "the completion gave
$completed
instead of
$expected"

# The programs are stripped, as a user's install should be.
for program in vaporillantrix vaporillantrix-render; do
    if readelf -S "$usr/bin/$program" | grep -q '\.debug_info\|\.symtab'; then
        fail "bin/$program is not stripped"
    fi
done

# The manifest the install keeps with itself lists everything it put in
# place and every folder it made: removing them leaves nothing at all, and
# a folder that holds something else stays, as does that.
mkdir -p "$root/usr/share/applications/kept"
touch "$root/usr/share/applications/kept/other.desktop"
DESTDIR=$root sh "$source/packaging/uninstall.sh" /usr >/dev/null || fail "uninstall failed"
left=$(cd "$root" && find . -mindepth 1 | sort | xargs)
[ "$left" = "./usr ./usr/share ./usr/share/applications ./usr/share/applications/kept ./usr/share/applications/kept/other.desktop" ] ||
    fail "uninstall left $left"
rm -r "$root/usr/share/applications/kept"
DESTDIR=$root sh "$source/packaging/uninstall.sh" /usr >/dev/null 2>&1 && fail "a second uninstall found a manifest"

# Installed twice over, it is still taken away whole: the second install
# keeps the folders the first one made.
again=$scratch/again
for time in 1 2; do
    DESTDIR=$again sh "$source/packaging/install.sh" "$build" /usr >/dev/null || fail "install $time failed"
done
DESTDIR=$again sh "$source/packaging/uninstall.sh" /usr >/dev/null || fail "uninstall after two installs failed"
left=$(cd "$again" && find . -mindepth 1 | sort | xargs)
[ -z "$left" ] || fail "uninstall after two installs left $left"

[ "$failures" -eq 0 ] && echo "install: all checks passed"
exit $((failures > 0))
