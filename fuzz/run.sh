#!/usr/bin/env bash
# Runs every fuzz target built in a fuzz build folder for a bounded time each, one after the
# other, and prints per target the executions, the coverage reached (and how much of it is
# new over the corpus it started from) and the corpus size. Stops at the first target that
# fails (a crash, a sanitizer report, a time-out or a leak); libFuzzer's report is printed and
# the input that caused it is kept in <build>/crashes/.
#   fuzz/run.sh <fuzz build folder> <seconds per target> [target name...]
#   fuzz/run.sh <fuzz build folder> --total <seconds> [target name...]   (shared out evenly)
# Exit status: 0 all ran clean, 1 a target failed, 77 the fuzz build folder holds no target.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:?fuzz build folder}" 2>/dev/null && pwd)" || { echo "fuzz: no build folder $1"; exit 77; }
SECS="${2:-30}"
TOTAL=""
if [[ "$SECS" == --total ]]; then
  TOTAL="${3:?seconds}"
  shift 3
else
  shift 2 || shift $#
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$BUILD"/fuzz/*_fuzz; do [[ -x "$f" ]] && targets+=("$(basename "$f")"); done
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz: no fuzz targets in $BUILD/fuzz (configure with -DVX_FUZZ=ON and build the target fuzzers)"
  exit 77
fi
[[ -n "$TOTAL" ]] && SECS=$((TOTAL / ${#targets[@]} > 0 ? TOTAL / ${#targets[@]} : 1))
mkdir -p "$BUILD/crashes" "$BUILD/logs"
# Leak checks stay on; UBSan findings stop the run like ASan's.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

printf '%-22s %10s %8s %8s %8s\n' target executions cov new corpus
total=0
for name in "${targets[@]}"; do
  bin="$BUILD/fuzz/$name"
  [[ -x "$bin" ]] || { echo "fuzz: $name is not built"; exit 1; }
  # A working corpus kept between runs; the committed seeds are read, never written.
  corpus="$BUILD/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "$ROOT/fuzz/corpus/$name" ]] && seeds=("$ROOT/fuzz/corpus/$name")
  dict=()
  [[ -f "$ROOT/fuzz/$name.dict" ]] && dict=(-dict="$ROOT/fuzz/$name.dict")
  log="$BUILD/logs/$name.log"
  "$bin" -max_total_time="$SECS" -timeout=25 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$BUILD/crashes/$name-" "${dict[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  start=$(sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' "$log" | head -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  units=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' "$log" | tail -n 1)
  printf '%-22s %10s %8s %8s %8s\n' "$name" "${runs:-?}" "${cov:-?}" "$(( ${cov:-0} - ${start:-0} ))" "${units:-?}"
  if ((rc != 0)); then
    echo "fuzz: $name failed (exit $rc); its report:"
    grep -v '^#[0-9]' "$log" | tail -n 60
    ls -1 "$BUILD/crashes/$name-"* 2>/dev/null | sed 's/^/fuzz: input kept: /'
    exit 1
  fi
  total=$((total + ${runs:-0}))
done
echo "fuzz: ${#targets[@]} targets, $total executions, no failure"
