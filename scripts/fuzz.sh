#!/usr/bin/env bash
# A fuzzing campaign over every libFuzzer target:
#
#   scripts/fuzz.sh [SECONDS]     # default 300 seconds per target
#
# Builds the targets (build-fuzz/, clang with ASan and UBSan), runs them all
# for SECONDS each, FUZZ_JOBS at a time (default 4: the machine is shared),
# from their seeds (fuzz/seeds/<target>) and the sample corpus
# (../shared/corpus, files of the target's extension) when it is present.
# Scratch files go to tmpfs (/dev/shm) when there is one. Each corpus is
# then merged and minimised into build-fuzz/campaign/corpus/<target>;
# findings (crash-, leak-, timeout-, oom- files) are kept in
# build-fuzz/campaign/findings/<target>. Prints a table of executions,
# executions per second and findings per target; exits 1 when any target
# found something.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
jobs="${FUZZ_JOBS:-4}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTO_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j"$jobs" >/dev/null

bin="$root/build-fuzz/bin"
camp="$root/build-fuzz/campaign"
rm -rf "$camp"
mkdir -p "$camp/run" "$camp/corpus" "$camp/findings" "$camp/log"
tmpbase=/tmp
[ -d /dev/shm ] && tmpbase=/dev/shm
scratch="$(mktemp -d "$tmpbase/rastofuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export root bin camp scratch seconds

# The seed directories of one target: its own seeds and, from the sample
# corpus, the files its input format has.
seed_dirs() {
  local t="$1" name="${1#fuzz_}" shared="$root/../shared/corpus" ext=""
  name="${name%_fuzz}"
  case "$name" in
    import_*) [ -d "$root/fuzz/seeds/${name#import_}" ] && echo "$root/fuzz/seeds/${name#import_}"
              ext="${name#import_}" ;;
    interchange|app_imageops) echo "$root/fuzz/seeds/interchange"; ext=bmp ;;
    *) [ -d "$root/fuzz/seeds/$name" ] && echo "$root/fuzz/seeds/$name" ;;
  esac
  if [ -d "$shared" ]; then
    local picked="$scratch/shared-$t"
    mkdir -p "$picked"
    if [ -n "$ext" ]; then
      find "$shared" -type f -iname "*.$ext" -exec cp -t "$picked" {} + 2>/dev/null || true
    elif [ "$name" = fax_import ] && [ -d "$shared/fax" ]; then
      cp -r "$shared/fax/." "$picked" 2>/dev/null || true
    fi
    [ -n "$(ls -A "$picked")" ] && echo "$picked"
  fi
  return 0
}

run_target() {
  local t="$1" tmp="$scratch/tmp-$1"
  mkdir -p "$camp/run/$t" "$camp/corpus/$t" "$camp/findings/$t" "$tmp"
  mapfile -t seeds < <(seed_dirs "$t")
  TMPDIR="$tmp" "$bin/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$camp/findings/$t/" "$camp/run/$t" "${seeds[@]}" \
    >"$camp/log/$t.log" 2>&1 || true
  TMPDIR="$tmp" "$bin/$t" -merge=1 -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
    -artifact_prefix="$camp/findings/$t/" "$camp/corpus/$t" "$camp/run/$t" "${seeds[@]}" \
    >"$camp/log/$t.merge.log" 2>&1 || true
  rm -rf "$camp/run/$t" "$tmp"
}
export -f seed_dirs run_target

mapfile -t targets < <(cd "$bin" && ls fuzz_* | sort)
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}

found=0
printf '%-30s %14s %10s %9s %8s\n' target executions exec/s findings corpus
for t in "${targets[@]}"; do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$camp/log/$t.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$camp/log/$t.log" | tail -1)
  n=$(find "$camp/findings/$t" -type f | wc -l)
  files=$(find "$camp/corpus/$t" -type f | wc -l)
  found=$((found + n))
  printf '%-30s %14s %10s %9s %8s\n' "$t" "${execs:-?}" "${rate:-?}" "$n" "$files"
done
echo "$seconds s per target, $jobs at a time; logs, corpora and findings in $camp"
[ "$found" -eq 0 ]
