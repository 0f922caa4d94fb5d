#!/bin/sh
# Removes what install.sh put under a prefix, as the manifest it left there
# lists it: each file, then each folder it made, once empty again (a folder
# that holds something else stays). The manifest lists paths without DESTDIR,
# so a staged install is removed with the same DESTDIR.
# Argument: the prefix.
set -eu
prefix=$1
dest=${DESTDIR:-}
manifest=$dest$prefix/share/vaporillantrix/install-manifest
if [ ! -f "$manifest" ]; then
    echo "uninstall: no $manifest: nothing is installed under $prefix${dest:+ in $dest}" >&2
    exit 1
fi
# Read whole first, as the manifest is among the files it lists.
listed=$(cat "$manifest")
printf '%s\n' "$listed" | while IFS= read -r path; do
    case "$path" in
    "") ;;
    */)
        if rmdir -- "$dest${path%/}" 2>/dev/null; then echo "-- Removed: $dest${path%/}"; fi
        ;;
    *)
        rm -f -- "$dest$path"
        echo "-- Removed: $dest$path"
        ;;
    esac
done
