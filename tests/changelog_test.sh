#!/bin/sh
# The Debian changelog's newest entry is the version the CMake project says,
# so the package and the programs never disagree about what they are.
# Arguments: the changelog, the project's version.
changelog=$1 version=$2
# "vaporillantrix (0.9) unstable; ...", or with a Debian revision "(0.9-1)".
entry=$(sed -n '1s/^vaporillantrix (\([^)]*\)) .*/\1/p' "$changelog")
upstream=${entry%-*}
if [ -z "$entry" ]; then
    echo "FAIL: the first line of $changelog names no vaporillantrix version"
    exit 1
fi
if [ "$upstream" != "$version" ]; then
    echo "FAIL: $changelog is at $entry, the CMake project at $version"
    exit 1
fi
echo "changelog: at $version, as the project"
