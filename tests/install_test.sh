#!/bin/bash
# Installs the build into a scratch DESTDIR as a package would (prefix /usr)
# and checks what a user gets: the files, both manual pages, the desktop
# entry, the icons, the installed programs, the completion; then that the
# manifest removes all of it again.
# Arguments: the build folder, the source folder, the project's version.
set -u
build=$1 source=$2 version=$3

scratch=$(mktemp -d)
manifest=$build/install_manifest.txt
# A user's own install of this build keeps its manifest for make uninstall.
[ -f "$manifest" ] && cp -p "$manifest" "$scratch/manifest.saved"
finish() {
    if [ -f "$scratch/manifest.saved" ]; then mv -f "$scratch/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$scratch"
}
trap finish EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

root=$scratch/root
if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
usr=$root/usr

# Every file a user expects, where a desktop and man look for it.
for file in bin/vaporillantrix bin/vaporillantrix-render \
    share/man/man6/vaporillantrix.6 share/man/man1/vaporillantrix-render.1 \
    share/applications/vaporillantrix.desktop \
    share/bash-completion/completions/vaporillantrix-render \
    share/doc/vaporillantrix/README.md share/doc/vaporillantrix/LICENSE; do
    [ -s "$usr/$file" ] || fail "$file is not installed"
done
for program in vaporillantrix vaporillantrix-render; do
    [ -x "$usr/bin/$program" ] || fail "bin/$program is not executable"
done

# Each icon is a PNG of the size its folder says (IHDR: width, height).
for size in 48 256; do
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
# The renderer's page lists every option its --help lists.
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$usr/share/man/man1/vaporillantrix-render.1" 2>/dev/null | sed 's/\xe2\x80\x90/-/g' >"$scratch/render.txt"
options=$("$usr/bin/vaporillantrix-render" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' ' ')
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
    grep -q -- "$option" "$scratch/render.txt" || fail "the renderer's page lacks $option"
done

desktop-file-validate "$usr/share/applications/vaporillantrix.desktop" || fail "desktop-file-validate"
grep -qx 'Terminal=true' "$usr/share/applications/vaporillantrix.desktop" || fail "the desktop entry lacks Terminal=true"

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
    complete_words vaporillantrix-render --de
    complete_words vaporillantrix-render -o ""
    complete_words vaporillantrix-render --output G
    complete_words vaporillantrix-render --seed ""
    complete_words vaporillantrix-render --format ""
    complete_words vaporillantrix-render --animate --loop o
' bash "$usr/share/bash-completion/completions/vaporillantrix-render" 2>&1)
expected="complete -F _vaporillantrix_render vaporillantrix-render
vaporillantrix-render --mode : 1 2 3 4 5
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

# The manifest lists everything installed: removing what it lists leaves
# nothing but folders.
DESTDIR=$root sh "$source/packaging/uninstall.sh" "$manifest" >/dev/null || fail "uninstall failed"
left=$(find "$root" ! -type d)
[ -z "$left" ] || fail "uninstall left $left"

[ "$failures" -eq 0 ] && echo "install: all checks passed"
exit $((failures > 0))
