#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every test program of a build whole, once: all its tests in one process, so that
# a test that leans on state an earlier one left behind fails here (CTest runs each
# GoogleTest test, and each search page function, in a process of its own). GoogleTest
# programs run shuffled; each program's line names the seed, and
#
#   ORVA_SHUFFLE_SEED=N scripts/test-whole.sh
#
# runs them in that order again. Qt Test programs run their functions in declared order.
# The programs, their environment and working folders come from CTest
# (`ctest --show-only=json-v1`), so a new test program is run without being listed
# here; tests labelled "long" are left out (CTest runs them). A failing program's output
# is printed; the script exits non-zero when any failed.
#
#   scripts/test-whole.sh [BUILD_DIR]        (default: $ORVA_BUILD_DIR or build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-${ORVA_BUILD_DIR:-$root/build}}" && pwd)
seed=${ORVA_SHUFFLE_SEED:-$((RANDOM % 99999 + 1))}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One line per program of the build folder: the program, its working folder, its
# environment (as a JSON array) and the GoogleTest filter leaving out its long tests
# ("" for a Qt Test program, "-" for a GoogleTest program without any).
programs() {
  (cd "$build" && ctest --show-only=json-v1) | jq -r --arg build "$build/" '
    [.tests[] | select(.command[0] | startswith($build))
     | {program: .command[0],
        gtest: (.command[1] // "" | startswith("--gtest_filter=")),
        filter: (.command[1] // "" | ltrimstr("--gtest_filter=")),
        long: ([.properties[]? | select(.name == "LABELS") | .value[]] | index("long") != null),
        folder: ([.properties[]? | select(.name == "WORKING_DIRECTORY") | .value] | first // $build),
        env: ([.properties[]? | select(.name == "ENVIRONMENT") | .value[]])}]
    | group_by(.program)[]
    | [.[0].program, .[0].folder, (.[0].env | tojson),
       (if .[0].gtest then "-" + ([.[] | select(.long) | .filter] | join(":")) else "" end)]
    | @tsv'
}

status=0
while IFS=$'\t' read -r program folder environment exclude; do
  name=$(basename "$program")
  args=()
  [ -n "$exclude" ] && args=(--gtest_shuffle "--gtest_random_seed=$seed" "--gtest_filter=$exclude")
  mapfile -t variables < <(jq -r '.[]' <<<"$environment")
  log=$logs/$name.log
  started=$(date +%s)
  if (cd "$folder" && env QT_QPA_PLATFORM=offscreen "${variables[@]}" timeout 1800 "$program" "${args[@]}" </dev/null) \
      >"$log" 2>&1; then
    echo "test-whole: passed $name ${args[*]:0:2} ($(($(date +%s) - started)) s)" >&2
  else
    echo "test-whole: FAILED $name ${args[*]:0:2}; its output:" >&2
    cat "$log" >&2
    status=1
  fi
done < <(programs)
exit $status
