#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test:
#  1. the whole suite (CTest; desktop tests on Qt's offscreen platform), the tests
#     labelled "long" among them;
#  2. every test program again, each whole in one process, GoogleTest programs shuffled
#     (scripts/test-whole.sh: about three minutes; it prints the seed to replay);
#  3. the Debian package: built, checked with lintian, installed with apt-get, its
#     programs run from /usr/bin, removed (scripts/test-package.sh);
#  4. the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the threading
#     tests under ThreadSanitizer (scripts/test-sanitizers.sh);
#  5. every fuzz target over its regression inputs and seeds, then fuzzing for
#     ORVA_FUZZ_SECONDS (12 by default: about a minute for all five) each
#     (scripts/fuzz.sh; ORVA_FUZZ_SECONDS=0 replays only). A finding prints the input's
#     path and the input itself, to be reproduced from the log.
# ORVA_QUICK=1 runs the first without the long tests and stops there. Exits non-zero
# when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Warnings fail the build here, as in every build of the sanitizer and fuzzing passes.
"$root/scripts/build.sh" -DORVA_WERROR=ON
build=${ORVA_BUILD_DIR:-$root/build}
suite() { (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --no-tests=error --output-on-failure -j "$(nproc)" "$@"); }
if [ "${ORVA_QUICK:-0}" = 1 ]; then
  suite -LE long
  exit 0
fi
suite

echo "test: every test program whole, in one process" >&2
"$root/scripts/test-whole.sh" "$build"

echo "test: the Debian package" >&2
"$root/scripts/test-package.sh"

echo "test: again under the sanitizers" >&2
"$root/scripts/test-sanitizers.sh"
echo "test: fuzz targets over their regression inputs and seeds, then fuzzing" >&2
"$root/scripts/fuzz.sh" "${ORVA_FUZZ_SECONDS:-12}"
