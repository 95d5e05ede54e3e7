#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the shipped shared libraries export nothing of the test support: no scripted
# volume, no failure injection (heap, profile writes, direct opens of devices), nothing in
# a `testing` namespace. The platform only offers the hooks that tests/support fills.
#
#   scripts/shipped-symbols.sh LIBRARY...
#
# Prints each test-support symbol a library exports and exits 1 when there is one (or
# when nm cannot read a library).
set -euo pipefail
pattern='Scripted|::testing::|HeapFail|ProfileWriteFail|DenyDirectOpen|ResetDeviceAccess'
status=0
for library in "$@"; do
    symbols=$(nm -D --defined-only -C "$library")
    if found=$(grep -E "$pattern" <<<"$symbols"); then
        echo "$library exports test support:"
        echo "$found"
        status=1
    fi
done
exit "$status"
