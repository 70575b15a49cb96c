#!/usr/bin/env bash
# Draws the dialog's banner and the application icon. Run once after a change and commit the PNGs
# (needs ImageMagick 6 and the DejaVu fonts).
set -euo pipefail
cd "$(dirname "$0")"
convert=${CONVERT:-/usr/bin/convert}
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
book=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# The dock: a rounded body with a row of ports, a cable to the left.
dock() {  # x y scale
    local x=$1 y=$2 s=$3
    echo "fill none stroke white stroke-width $((2 * s))
          roundrectangle $x,$y $((x + 44 * s)),$((y + 24 * s)) $((5 * s)),$((5 * s))
          fill white stroke none
          rectangle $((x + 7 * s)),$((y + 15 * s)) $((x + 13 * s)),$((y + 18 * s))
          rectangle $((x + 17 * s)),$((y + 15 * s)) $((x + 23 * s)),$((y + 18 * s))
          rectangle $((x + 27 * s)),$((y + 15 * s)) $((x + 30 * s)),$((y + 18 * s))
          rectangle $((x + 34 * s)),$((y + 15 * s)) $((x + 37 * s)),$((y + 18 * s))
          circle $((x + 37 * s)),$((y + 7 * s)) $((x + 39 * s)),$((y + 7 * s))"
}

# Banner: 325 x 49 dialog units at the classic 96 dpi dialog font (488 x 80 pixels).
$convert -size 80x488 gradient:'#0b2545-#1b6ca8' -rotate -90 \
    -draw "$(dock 22 26 1)" \
    -draw "fill none stroke white stroke-width 2 path 'M 22,38 C 14,38 12,46 4,46'" \
    -fill '#3fa9f5' -draw "rectangle 0,77 488,79" \
    -font "$bold" -pointsize 22 -fill white -annotate +88+40 'Tavrin USB-C Dock Z9' \
    -font "$book" -pointsize 13 -fill '#bfd7ea' -annotate +89+61 'Firmware Update Tool' \
    -strip PNG24:banner.png

# Icon: the dock under an arrow that points up, on a rounded tile.
$convert -size 64x64 xc:none \
    \( -size 64x64 gradient:'#1b6ca8-#0b2545' \) \
    \( -size 64x64 xc:none -fill white -draw "roundrectangle 1,1 62,62 12,12" \) \
    -delete 0 -compose DstIn -composite -compose Over \
    -draw "$(dock 10 34 1)" \
    -draw "fill '#3fa9f5' stroke none polygon 32,5 44,18 36,18 36,28 28,28 28,18 20,18" \
    -strip PNG32:icon.png
