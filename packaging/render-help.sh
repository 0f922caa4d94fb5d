#!/bin/sh
# The batch renderer as help2man reads it for the manual page: its --help
# without CLI11's "Excludes:" notes in the option tags, and without the
# closing paragraph, which the page gives in FILES and EXIT STATUS sections of
# its own. The renderer is named by RENDERER.
if [ "${1:-}" = --help ]; then
    "$RENDERER" --help | sed -e 's/ Excludes: [^ ]*$//' -e '/^Options:/,$ { /^$/,$ d }'
else
    exec "$RENDERER" "$@"
fi
