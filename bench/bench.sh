#!/usr/bin/env bash
# Times rastoconv against the peers (netpbm, ImageMagick, Pillow) on the
# same generated inputs, side by side in one run, and prints ratios:
# "peer / rasto" above 1.00 means Rasto is faster.
#
#   bench/bench.sh [--quick] [case-file ...]
#
# Each file in bench/cases/ describes the conversions of one format with
# bench_case (see below). Inputs are generated once per run in a scratch
# directory that is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
conv="$root/build/bin/rastoconv"
[ -x "$conv" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }

runs=5
width=3000
height=2000
if [ "${1:-}" = "--quick" ]; then
  runs=2; width=800; height=600; shift
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/rastobench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
IN="$work/in"; OUT="$work/out"; mkdir -p "$IN" "$OUT"
PY=/usr/bin/python3
export IN OUT PY

# Standard inputs: a colour photograph-like image, its 256- and 16-colour
# and gray versions, and a black-and-white page.
convert -size "${width}x${height}" -seed 7 plasma:fractal "$IN/rgb.ppm" 2>/dev/null ||
  convert -size "${width}x${height}" gradient:red-blue "$IN/rgb.ppm"
convert "$IN/rgb.ppm" -colors 256 PNG8:"$IN/i8.png"
convert "$IN/rgb.ppm" -colors 16 PNG8:"$IN/i4.png"
convert "$IN/rgb.ppm" -colorspace Gray "$IN/gray.pgm"
convert "$IN/gray.pgm" -threshold 50% -type Bilevel "$IN/mono.pbm"
convert "$IN/rgb.ppm" -compress none BMP3:"$IN/rgb24.bmp"
convert "$IN/i8.png" -type Palette -compress none BMP3:"$IN/i8.bmp"
convert "$IN/i4.png" -type Palette -compress none BMP3:"$IN/i4.bmp"
convert "$IN/mono.pbm" -type Bilevel -compress none BMP3:"$IN/mono.bmp"

# Median wall time of a command in milliseconds over $runs runs.
median_ms() {
  local times=() i start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    bash -c "$1" >/dev/null 2>&1 || { echo "FAIL"; return; }
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

# The machine may be shared: the load beside the times says how far to
# trust them.
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"; rm -rf "$work"' EXIT
# Every command is timed through a fresh bash: that start is in both
# sides' times, so ratios of runs of a few milliseconds lean towards 1.
echo "timing floor (bash -c true): $(median_ms true) ms"
printf '%-34s %10s  %s\n' "conversion" "rasto" "peer / rasto"
# bench_case LABEL RASTO-COMMAND [PEER-NAME PEER-COMMAND]...
# Commands run under bash with $IN, $OUT, $PY and $CONV set.
bench_case() {
  local label="$1" ours="$2"; shift 2
  local mine line
  mine=$(median_ms "$ours")
  line=$(printf '%-34s %8s ms ' "$label" "$mine")
  while [ $# -ge 2 ]; do
    local name="$1" cmd="$2" theirs ratio
    shift 2
    theirs=$(median_ms "$cmd")
    if [ "$mine" = "FAIL" ] || [ "$theirs" = "FAIL" ]; then
      ratio="n/a"
    else
      ratio=$(awk -v a="$theirs" -v b="$mine" 'BEGIN { if (b < 1) b = 1; printf "%.2f", a / b }')
    fi
    line+=$(printf ' %s %s' "$name" "$ratio")
  done
  echo "$line"
}
CONV="$conv"
export CONV

cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  cases=("$root"/bench/cases/*.sh)
fi
for c in "${cases[@]}"; do
  # shellcheck source=/dev/null
  source "$c"
done
