#!/usr/bin/env bash
# Draws the product's icons from the two vector masters below and writes
# 32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns and tray.png
# into this folder. Needs rsvg-convert (librsvg2-bin), convert (imagemagick)
# and png2icns (icnsutils).
#
# The mark: a cream "V" on a terracotta rounded square (the page's accent
# colour), with a small four-pointed spark in the V's notch. The tray image
# drops the spark and thickens the V so that it reads at 16 pixels.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/app.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#c7673b"/>
      <stop offset="1" stop-color="#9a4d2a"/>
    </linearGradient>
    <linearGradient id="arm" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#fffaf3"/>
      <stop offset="1" stop-color="#f6e6d6"/>
    </linearGradient>
  </defs>
  <rect x="8" y="8" width="240" height="240" rx="56" fill="url(#bg)"/>
  <rect x="8.5" y="8.5" width="239" height="239" rx="55.5" fill="none" stroke="#ffffff" stroke-opacity="0.12"/>
  <path d="M70 76 L128 194 L186 76" fill="none" stroke="url(#arm)" stroke-width="38"
        stroke-linecap="round" stroke-linejoin="round"/>
  <path d="M128 52 Q131 71 146 74 Q131 77 128 96 Q125 77 110 74 Q125 71 128 52 Z" fill="#fffaf3"/>
</svg>
SVG

cat >"$work/tray.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
  <rect x="0.5" y="0.5" width="31" height="31" rx="7" fill="#ae5630"/>
  <path d="M8.5 9 L16 24 L23.5 9" fill="none" stroke="#fffaf3" stroke-width="5"
        stroke-linecap="round" stroke-linejoin="round"/>
</svg>
SVG

render() { rsvg-convert -w "$2" -h "$2" -o "$3" "$work/$1"; }

# Below 32 pixels the spark would be a blur: the small sizes use the tray's
# simpler drawing.
for size in 16 24; do
  render tray.svg "$size" "$work/app-$size.png"
done
for size in 32 48 64 128 256 512 1024; do
  render app.svg "$size" "$work/app-$size.png"
done

cp "$work/app-32.png" "$here/32x32.png"
cp "$work/app-128.png" "$here/128x128.png"
cp "$work/app-256.png" "$here/128x128@2x.png"
render tray.svg 32 "$here/tray.png"

convert "$work"/app-{16,24,32,48,64,128,256}.png "$here/icon.ico"
png2icns "$here/icon.icns" "$work"/app-{16,32,48,128,256,512,1024}.png >/dev/null

echo "icons written to $here"
