#!/bin/sh
# Removes what an install put in place, as its manifest lists it: each file,
# then the program's own documents folder once empty, then the manifest itself. The
# manifest lists paths without DESTDIR, so a staged install is removed with the
# same DESTDIR.
set -eu
manifest=$1
if [ ! -f "$manifest" ]; then
    echo "uninstall: no $manifest: nothing is installed from this build" >&2
    exit 1
fi
# The manifest's last line has no newline of its own.
while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    rm -f -- "${DESTDIR:-}$file"
    echo "-- Removed: ${DESTDIR:-}$file"
    case "$file" in
    */share/doc/vaporillantrix/*) rmdir -- "${DESTDIR:-}${file%/*}" 2>/dev/null || true ;;
    esac
done <"$manifest"
rm -f -- "$manifest"
