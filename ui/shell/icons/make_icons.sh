#!/usr/bin/env bash
# Draws the application icons from icon.svg: the window's PNGs, the Windows icon file and the macOS
# icon file. Run it after changing icon.svg and commit the results (the build only reads them).
# Needs rsvg-convert (librsvg2-bin), icotool (icoutils) and png2icns (icnsutils).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

png() { rsvg-convert -w "$1" -h "$1" icon.svg -o "$2"; }
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
for size in 16 24 32 48 64 128 256 512; do png "$size" "$tmp/$size.png"; done
icotool -c -o icon.ico "$tmp"/{16,24,32,48,64,256}.png
png2icns icon.icns "$tmp"/{16,32,128,256,512}.png >/dev/null
