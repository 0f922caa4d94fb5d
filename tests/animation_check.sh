#!/bin/sh
# The renderer's animations through ImageMagick, a decoder of its own: the
# GIF's frames coalesced (each the whole screen as it shows), the first the
# bare sky and the last the picture, as many as giflib counts; the animated
# PNG's default image the picture. Usage: animation_check.sh RENDERER
set -eu
render=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
same() {  # the two images have the same colours everywhere
    differ=$(compare -metric AE "$1" "$2" null: 2>&1) || true
    [ "$differ" = 0 ] || { echo "$1 and $2 differ in $differ pixels" >&2; exit 1; }
}
for options in "--mode 1 --seed 1990" "--size 300x140 --density 90 --wind 2 --aa 1 --seed 4 --seamless"; do
    # shellcheck disable=SC2086 # the options are words
    "$render" $options --density 0 --wind 0 --aa 0 -o bare.png
    # shellcheck disable=SC2086
    "$render" $options -o still.png
    # shellcheck disable=SC2086
    "$render" $options --animate --fps 20 --duration 4 -o sky.gif
    # shellcheck disable=SC2086
    "$render" $options --animate -o sky.png
    rm -rf frames && mkdir frames
    convert sky.gif -coalesce frames/%04d.png
    count=$(ls frames | wc -l)
    [ "$count" -gt 40 ] || { echo "only $count frames" >&2; exit 1; }
    [ "$count" -eq "$(identify sky.gif | wc -l)" ]
    same frames/0000.png bare.png
    same "frames/$(ls frames | tail -n 1)" still.png
    # Each frame's delay in hundredths: 5 at 20 frames a second, the last
    # holding three seconds.
    [ "$(identify -format '%T\n' sky.gif | tail -n 1)" = 300 ]
    identify -format '%T\n' sky.gif | sed '1d;$d' | grep -qv '^5$' && { echo "a delay is not 5" >&2; exit 1; }
    # ImageMagick reads an animated PNG as the picture a viewer that does not
    # animate shows.
    same png:sky.png still.png
done
echo "animations check out"
