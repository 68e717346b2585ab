#!/usr/bin/env bash
# Full-screen capture to BMP, side by side with ImageMagick's
# `import -window root` and `xwd -root | xwdtopnm`, on private Xvfb screens
# of 1920x1080 and 3840x2160 showing a gradient:
#
#   bench/capture.sh [WxH ...]
#
# Prints the median of five runs of each and the ratio peer / Rasto (above
# 1.00: Rasto is faster), and Rasto's peak resident memory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="$root/build/bin/rasto_capture_bench"
[ -x "$bench" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1920x1080 3840x2160)
work="$(mktemp -d "${TMPDIR:-/tmp}/rastocapture.XXXXXX")"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

median_ms() {  # command...
  local times=()
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf "%s\n" "${times[@]}" | sort -n | sed -n 3p
}

printf "%-10s %9s %9s %9s %10s %10s %12s\n" screen rasto-ms import-ms xwd-ms import/rasto xwd/rasto rasto-peak-kb
for size in "${sizes[@]}"; do
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  server=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -1 "$work/display")"
  convert -size "$size" gradient:'#ff0000-#0000ff' -rotate 0 "$work/bg.png"
  display -window root "$work/bg.png" >/dev/null 2>&1 || true
  ours=$(median_ms env TMPDIR="$work" "$bench" "$work/ours.bmp")
  peak=$(TMPDIR="$work" "$bench" "$work/ours.bmp" | sed -n 's/.*peak-rss-kb \([0-9]*\).*/\1/p')
  imp=$(median_ms import -window root "$work/import.bmp")
  xw=$(median_ms sh -c "xwd -root -silent | xwdtopnm > '$work/xwd.ppm'")
  printf "%-10s %9s %9s %9s %10.2f %10.2f %12s\n" "$size" "$ours" "$imp" "$xw" \
    "$(echo "$imp / $ours" | bc -l)" "$(echo "$xw / $ours" | bc -l)" "$peak"
  kill "$server"; wait "$server" 2>/dev/null || true; server=""
  rm -f "$work/display"
done
