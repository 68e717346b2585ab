#!/usr/bin/env bash
# Times printing to a PDF against the peers, on the same inputs, in one run:
#
#   bench/print.sh
#
# Inputs: a 1-bit A4 page at 300 dpi (2480 x 3508) and an 8-bit 4000 x 3000
# photo-like image. Rasto prints each through its print job to the PDF sink
# (a private cupsd supplies the default printer; the image fills the width
# of an A4 page at the printer's resolution, 300 dpi for cups-pdf). The
# peers turn the same image into a one-page PDF: ImageMagick's
# `convert in pdf:out` (Debian's policy may forbid it; then it says so),
# GraphicsMagick's `gm convert` and img2pdf, when installed. Each figure is
# the best of three runs; the ratio is peer time / Rasto time (above 1.00:
# Rasto is faster).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="$root/build/bin/print_bench"
[ -x "$bench" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }

work="$(mktemp -d /tmp/rastoprint.XXXXXX)"
chmod 755 "$work"
mkdir "$work/cups"
cleanup() {
  "$root/tests/cups/private-cupsd.sh" stop "$work/cups" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$("$root/tests/cups/private-cupsd.sh" start "$work/cups" | grep '^CUPS_SERVER=' | sed 's/^/export /')"
mkdir -p "$work/config" "$work/run" "$work/tmp"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen

/usr/bin/python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def bmp(path, w, h, bits, palette, row):
    stride = ((w * bits + 31) // 32) * 4
    offset = 54 + 4 * len(palette)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + stride * h, 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, stride * h, 11811, 11811, len(palette), 0))
        for (r, g, b) in palette:
            f.write(bytes((b, g, r, 0)))
        for y in range(h - 1, -1, -1):
            f.write(row(y, stride))
# A text-like page: lines of dashes with gaps.
line = bytes(0x00 if (x // 3) % 5 else 0xFF for x in range(310)) + bytes(2)
white = bytes(0xFF for _ in range(312))
bmp(work + "/page.bmp", 2480, 3508, 1, [(0, 0, 0), (255, 255, 255)],
    lambda y, s: (line if (y // 12) % 3 == 0 and 200 < y < 3300 else white)[:s])
pal = [(i, (i * 3) % 256, 255 - i) for i in range(256)]
base = bytes(((x * 7) ^ (x >> 3)) & 255 for x in range(4000 + 512))
bmp(work + "/photo.bmp", 4000, 3000, 8, pal, lambda y, s: base[(y * 5) % 512:(y * 5) % 512 + s])
PY

best() {  # command...: best wall time of three runs in ms
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed"; return; }
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

ratio() { awk -v p="$1" -v r="$2" 'BEGIN { if (p ~ /^[0-9]+$/ && r > 0) printf "%.2f", p / r; else print "-" }'; }

printf '%-10s %10s %14s %14s %14s\n' input "rasto ms" "convert ms" "gm ms" "img2pdf ms"
for name in page photo; do
  in="$work/$name.bmp"
  convert "$in" "$work/$name.png" 2>/dev/null || gm convert "$in" "$work/$name.png"
  r=$(best "$bench" "$in" "$work/$name-rasto.pdf")
  im=$(best convert "$in" "pdf:$work/$name-im.pdf")
  [ "$im" = failed ] && im="refused"
  gmt="-"; command -v gm >/dev/null && gmt=$(best gm convert "$in" "pdf:$work/$name-gm.pdf")
  i2p="-"; command -v img2pdf >/dev/null && i2p=$(best img2pdf "$work/$name.png" -o "$work/$name-i2p.pdf")
  printf '%-10s %10s %8s (%5s) %8s (%5s) %8s (%5s)\n' "$name" "$r" "$im" "$(ratio "$im" "$r")" \
    "$gmt" "$(ratio "$gmt" "$r")" "$i2p" "$(ratio "$i2p" "$r")"
done
"$bench" "$work/page.bmp" "$work/check.pdf" | sed 's/^/rasto: /'
