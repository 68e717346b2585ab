#!/usr/bin/env bash
# A fuzzing campaign over every libFuzzer target, which may be run in parts:
#
#   scripts/fuzz.sh [SECONDS]     # default 300 seconds per target
#
# Builds the targets (build-fuzz/, clang with ASan and UBSan), runs them
# for SECONDS each, FUZZ_JOBS at a time (default 4: the machine is shared),
# at FUZZ_NICE (default 19: builds and benchmarks of others come first).
# FUZZ_TARGETS (names, default every target) picks targets; FUZZ_GOAL
# (executions) skips those whose accumulated executions reached it;
# FUZZ_WORKERS (default 1) runs that many processes of each target side by
# side, for the slow ones (their executions add up).
#
# Each target starts from its merged corpus of the earlier runs
# (build-fuzz/campaign/corpus/<target>), its seeds (fuzz/seeds/<target>) and
# the sample corpus (../shared/corpus, files of the target's extension) when
# it is present; afterwards everything is merged and minimised into that
# corpus again. Scratch files go to tmpfs (/dev/shm) when there is one.
# Findings (crash-, leak-, timeout-, oom- files) are kept in
# build-fuzz/campaign/findings/<target>, the executions of every run in
# build-fuzz/campaign/ledger/<target> (executions and seconds, a line per
# run). Prints a table of this run's executions, the accumulated ones,
# executions per second, this run's findings and the corpus size; exits 1
# when this run found anything.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
jobs="${FUZZ_JOBS:-4}"
workers="${FUZZ_WORKERS:-1}"
goal="${FUZZ_GOAL:-0}"
[[ "$seconds" =~ ^[0-9]+$ && "$goal" =~ ^[0-9]+$ && "$workers" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2; }
renice -n "${FUZZ_NICE:-19}" -p $$ >/dev/null || true

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTO_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j"$jobs" >/dev/null

bin="$root/build-fuzz/bin"
camp="$root/build-fuzz/campaign"
mkdir -p "$camp/run" "$camp/merge" "$camp/corpus" "$camp/findings" "$camp/log" "$camp/ledger"
tmpbase=/tmp
[ -d /dev/shm ] && tmpbase=/dev/shm
scratch="$(mktemp -d "$tmpbase/rastofuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
start="$scratch/started"
touch "$start"
export root bin camp scratch seconds workers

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

# Executions of the run logged in $1: the final statistics, or (when the
# target stopped at a finding) the last status line.
executions_of() {
  local n
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -1)
  [ -n "$n" ] || n=$(sed -n 's/^#\([0-9][0-9]*\)[[:space:]].*/\1/p' "$1" | tail -1)
  echo "${n:-0}"
}

# Accumulated executions of a target over every run in the ledger.
accumulated() {
  [ -f "$camp/ledger/$1" ] || { echo 0; return; }
  awk '{ n += $1 } END { print n + 0 }' "$camp/ledger/$1"
}

run_target() {
  local t="$1" tmp="$scratch/tmp-$1" began w execs=0 rate=0 n
  # Only this target's files: runs over other targets may go on beside it.
  rm -rf "$camp/run/$t" "$camp/merge/$t" "$camp/log/$t".*
  mkdir -p "$camp/corpus/$t" "$camp/findings/$t"
  mapfile -t seeds < <(seed_dirs "$t")
  began=$(date +%s)
  # Each worker writes its new inputs into its own directory.
  for ((w = 1; w <= workers; ++w)); do
    mkdir -p "$camp/run/$t/$w" "$tmp/$w"
    TMPDIR="$tmp/$w" "$bin/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$camp/findings/$t/" "$camp/run/$t/$w" "$camp/corpus/$t" "${seeds[@]}" \
      >"$camp/log/$t.$w.log" 2>&1 &
  done
  wait || true
  for ((w = 1; w <= workers; ++w)); do
    execs=$((execs + $(executions_of "$camp/log/$t.$w.log")))
    n=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$camp/log/$t.$w.log" | tail -1)
    rate=$((rate + ${n:-0}))
  done
  echo "$execs $rate" >"$camp/log/$t.summary"
  echo "$execs $(( $(date +%s) - began ))" >>"$camp/ledger/$t"
  # Minimised into a new directory, which replaces the corpus only when
  # the merge went through; otherwise this run's new inputs are kept too.
  mkdir -p "$camp/merge/$t"
  if TMPDIR="$tmp" "$bin/$t" -merge=1 -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
       -artifact_prefix="$camp/findings/$t/" "$camp/merge/$t" "$camp/corpus/$t" "$camp/run/$t"/* "${seeds[@]}" \
       >"$camp/log/$t.merge.log" 2>&1 && [ -n "$(ls -A "$camp/merge/$t")" ]; then
    rm -rf "$camp/corpus/$t"
    mv "$camp/merge/$t" "$camp/corpus/$t"
  else
    cp -n "$camp/run/$t"/*/* "$camp/corpus/$t"/ 2>/dev/null || true
  fi
  rm -rf "$camp/run/$t" "$camp/merge/$t" "$tmp"
}
export -f seed_dirs executions_of run_target

mapfile -t all < <(cd "$bin" && ls fuzz_* | sort)
targets=()
for t in "${all[@]}"; do
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $t "* ]]; then
    continue
  fi
  if [ "$goal" -gt 0 ] && [ "$(accumulated "$t")" -ge "$goal" ]; then
    continue
  fi
  targets+=("$t")
done
[ "${#targets[@]}" -gt 0 ] && printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}

found=0
printf '%-30s %12s %14s %8s %9s %8s\n' target "this run" accumulated exec/s findings corpus
for t in "${targets[@]}"; do
  read -r execs rate <"$camp/log/$t.summary"
  n=$(find "$camp/findings/$t" -type f -newer "$start" | wc -l)
  files=$(find "$camp/corpus/$t" -type f | wc -l)
  found=$((found + n))
  printf '%-30s %12s %14s %8s %9s %8s\n' "$t" "$execs" "$(accumulated "$t")" "${rate:-?}" "$n" "$files"
done
echo "$seconds s per target, $jobs at a time; logs, corpora, ledger and findings in $camp"
[ "$found" -eq 0 ]
