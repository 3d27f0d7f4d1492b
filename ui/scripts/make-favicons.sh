#!/usr/bin/env bash
# Makes the page's icon set in public/favicon/ from brand/icon.svg. Run it by hand after changing the
# drawing and commit what it writes; the page build only copies the results.
# Needs rsvg-convert (librsvg2-bin), cwebp (webp) and icotool (icoutils); scripts/install-deps adds them.
set -euo pipefail
cd "$(dirname "$0")/.."
src=brand/icon.svg
out=public/favicon
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

png() { rsvg-convert --width "$1" --height "$1" "$src" -o "$2"; }

png 96 "$out/favicon-96x96.png"
png 180 "$out/apple-touch-icon.png"
png 192 "$out/web-app-manifest-192x192.png"
png 512 "$out/web-app-manifest-512x512.png"
for name in favicon-96x96 apple-touch-icon web-app-manifest-192x192 web-app-manifest-512x512; do
  cwebp -quiet -lossless "$out/$name.png" -o "$out/$name.webp"
done

for size in 48 32 16; do png "$size" "$tmp/$size.png"; done
icotool --create --output "$out/favicon.ico" "$tmp/48.png" "$tmp/32.png" "$tmp/16.png"

# The SVG icon holds the drawing as a PNG picture on a white square, so every browser draws it alike.
png 1000 "$tmp/1000.png"
{
  printf '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="1000" height="1000" viewBox="0 0 1000 1000">'
  printf '<rect width="1000" height="1000" fill="#ffffff"/>'
  printf '<image width="1000" height="1000" xlink:href="data:image/png;base64,%s"/>' "$(base64 -w0 "$tmp/1000.png")"
  printf '</svg>\n'
} >"$out/favicon.svg"

cat >"$out/site.webmanifest" <<'JSON'
{
  "name": "Korvane",
  "short_name": "Korvane",
  "icons": [
    {
      "src": "/favicon/web-app-manifest-192x192.png",
      "sizes": "192x192",
      "type": "image/png",
      "purpose": "maskable"
    },
    {
      "src": "/favicon/web-app-manifest-512x512.png",
      "sizes": "512x512",
      "type": "image/png",
      "purpose": "maskable"
    }
  ],
  "theme_color": "#ffffff",
  "background_color": "#ffffff",
  "display": "standalone"
}
JSON
