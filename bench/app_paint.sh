#!/usr/bin/env bash
# Time to first paint, resident memory and repaint times of the application
# opening large 8-bit images (offscreen, no display needed):
#
#   bench/app_paint.sh [size ...]        (default: 2000 8000 20000)
#
# For each size an uncompressed 8-bit BMP of size x size pixels is written
# and
#   - `rasto FILE` is started with RASTO_BENCH_FIRST_PAINT=1 (the program
#     quits after its first image paint) and the figures it reports are
#     printed: milliseconds from start to the end of the import, to the
#     first paint, the resident set at the first paint and the peak;
#   - paint_bench repaints a 1920 x 1080 window at every zoom level (the
#     first paint after the zoom change, the median of five more, a one-line
#     scroll) and prints the resident set after each.
# The measuring points of the first paint are not in ordinary builds: the
# program is built into build-bench/ with -DRASTO_BENCH_HOOKS=ON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench_build="$root/build-bench"
cmake -S "$root" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTO_BENCH_HOOKS=ON \
  -DRASTO_TESTS=OFF >/dev/null
cmake --build "$bench_build" --target rasto paint_bench >/dev/null
rasto="$bench_build/bin/rasto"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2000 8000 20000)

work="$(mktemp -d "${TMPDIR:-/tmp}/rastopaint.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/run" "$work/tmp"
chmod 700 "$work/run"

make_bmp() {  # size path
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys
n = int(sys.argv[1]); path = sys.argv[2]
stride = (n + 3) & ~3
palette = b"".join(bytes((i, (i * 7) & 255, 255 - i, 0)) for i in range(256))
offset = 14 + 40 + 1024
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", offset + stride * n, 0, 0, offset))
    f.write(struct.pack("<IiiHHIIiiII", 40, n, n, 1, 8, 0, stride * n, 2835, 2835, 256, 0))
    f.write(palette)
    base = bytes((x * 3) & 255 for x in range(stride + 256))
    for y in range(n):
        f.write(base[y & 255: (y & 255) + stride])
PY
}

for n in "${sizes[@]}"; do
  make_bmp "$n" "$work/img$n.bmp"
  printf "%-8s %10s %12s %14s %14s\n" size import-ms first-paint-ms rss-at-paint peak-rss
  out="$(XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" \
         QT_QPA_PLATFORM=offscreen RASTO_BENCH_FIRST_PAINT=1 "$rasto" "$work/img$n.bmp" 2>&1 || true)"
  import=$(sed -n 's/^import-ms \([0-9]*\).*/\1/p' <<<"$out")
  paint=$(sed -n 's/^first-paint-ms \([0-9]*\).*/\1/p' <<<"$out")
  rss=$(sed -n 's/^first-paint-ms .* rss \(.*\) peak .*/\1/p' <<<"$out")
  peak=$(sed -n 's/^first-paint-ms .* peak \(.*\)/\1/p' <<<"$out")
  printf "%-8s %10s %12s %14s %14s\n" "${n}x${n}" "${import:-?}" "${paint:-?}" "${rss:-?}" "${peak:-?}"
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" \
    QT_QPA_PLATFORM=offscreen "$bench_build/bin/paint_bench" "$work/img$n.bmp" 2>/dev/null
  echo
  rm -f "$work/img$n.bmp"
done
