#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the libFuzzer targets of fuzz/ for a bounded time each. The targets are built in
# build-fuzz (clang, ASan and UBSan, libFuzzer's coverage hooks; see
# scripts/test-sanitizers.sh). For each target, in order:
#  1. the inputs in fuzz/regressions/<target> (each once found a defect) are replayed;
#  2. the seeds in fuzz/corpus/<target> are replayed;
#  3. the target fuzzes for SECONDS, starting from the seeds. New inputs go to a working
#     corpus in the build folder, never into the repository.
# A crash, leak, hang or failed property fails the script; it prints the input's path,
# the command that reproduces it, and the input itself in base64, so that a failure in
# CI can be reproduced from its log alone.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS (or $ORVA_FUZZ_SECONDS) is the time per target, 12 by default (about a minute
# for all six, as in CI); 0 replays the regression inputs and seeds only; give 3600 for
# an hour each. TARGET defaults to every target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${ORVA_FUZZ_SECONDS:-12}
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
build=${ORVA_FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_profile fuzz_paths fuzz_settings fuzz_usn_walk fuzz_mft_record fuzz_query)

ORVA_FUZZ_BUILD_DIR=$build "$root/scripts/test-sanitizers.sh" fuzz-build "${targets[@]}"

# The profile writes are synced to disk; a memory file system keeps the runs fast.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

# Prints how to reproduce the failing input `$2` of target `$1`.
report_input() {
  local target=$1 input=$2
  echo "fuzz: the failing input: $input" >&2
  echo "fuzz: reproduce with: $build/bin/$target $input" >&2
  if [ -f "$input" ] && [ "$(stat -c %s "$input")" -le 65536 ]; then
    echo "fuzz: the input in base64 (save it with: base64 -d > input):" >&2
    base64 -w 76 "$input" >&2
  fi
}

# Runs target `$1` with the rest as its arguments, its output in `log`; on failure prints
# the end of the log and the failing input, and returns 1.
run_target() {
  local target=$1
  shift
  if "$build/bin/$target" "$@" >"$log" 2>&1; then
    return 0
  fi
  echo "fuzz: $target failed; the last lines of $log:" >&2
  tail -n 40 "$log" >&2
  local input
  # A crash while fuzzing is saved; in a replay, the input is the last one started.
  input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
  [ -n "$input" ] || input=$(sed -n 's/^Running: \(.*\)$/\1/p' "$log" | tail -n 1)
  [ -n "$input" ] && report_input "$target" "$input"
  return 1
}

status=0
for target in "${targets[@]}"; do
  log=$build/fuzz-$target.log
  regressions=("$root/fuzz/regressions/$target"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "fuzz: $target over its ${#regressions[@]} regression inputs" >&2
    run_target "$target" "${regressions[@]}" || { status=1; continue; }
  fi
  echo "fuzz: $target over its seeds" >&2
  run_target "$target" -runs=0 -artifact_prefix="$artifacts/$target-" "$root/fuzz/corpus/$target" ||
    { status=1; continue; }
  [ "$seconds" = 0 ] && continue
  corpus=$build/fuzz-corpus/$target
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s" >&2
  run_target "$target" "$corpus" "$root/fuzz/corpus/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" || status=1
done
exit $status
