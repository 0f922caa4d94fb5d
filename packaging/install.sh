#!/bin/sh
# Installs a build under a prefix, stripped (DESTDIR stages it elsewhere),
# and keeps with the install itself what uninstall.sh needs to take it away
# again, where no make clean can lose it: every file put in place, then every
# folder that had to be made, deepest first, each with a "/" at its end.
# Arguments: the build folder, the prefix.
set -eu
build=$1 prefix=$2
dest=${DESTDIR:-}
manifest=$prefix/share/vaporillantrix/install-manifest

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Staged first, so that the folders the install makes are known before it.
DESTDIR=$scratch/stage cmake --install "$build" --prefix "$prefix" --strip >/dev/null
{
    (cd "$scratch/stage" && find . ! -type d | sed 's/^\.//' | LC_ALL=C sort)
    echo "$manifest"
} >"$scratch/files"
awk -F/ '{ path = ""; for (i = 2; i < NF; ++i) { path = path "/" $i; print path } }' "$scratch/files" |
    LC_ALL=C sort -u -r >"$scratch/folders"

# An install over an earlier one keeps the folders that one made.
{
    while IFS= read -r folder; do
        [ -d "$dest$folder" ] || echo "$folder/"
    done <"$scratch/folders"
    if [ -f "$dest$manifest" ]; then grep '/$' "$dest$manifest" || true; fi
} | LC_ALL=C sort -u -r >"$scratch/made"
cat "$scratch/files" "$scratch/made" >"$scratch/manifest"

DESTDIR=$dest cmake --install "$build" --prefix "$prefix" --strip
mkdir -p "$dest${manifest%/*}"
cp "$scratch/manifest" "$dest$manifest"
echo "-- Installing: $dest$manifest"
