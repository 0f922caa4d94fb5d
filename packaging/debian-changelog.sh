#!/bin/sh
# Writes the Debian changelog for version $1 on standard output, so that the
# package takes its version from the project's one and nowhere else.
set -eu
maintainer=$(sed -n 's/^Maintainer: //p' "${2:-debian/control}")
cat <<END
vaporillantrix ($1) unstable; urgency=medium

  * Packaged from the project's own sources, version $1.

 -- $maintainer  $(date -R)
END
