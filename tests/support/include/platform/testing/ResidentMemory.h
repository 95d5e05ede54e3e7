// SPDX-License-Identifier: GPL-3.0-or-later
// ResidentBytes: the process's resident memory, for the heap tests and the benchmark.
#pragma once

namespace orva::platform::testing
{
// The process's resident memory in bytes, from /proc/self/statm; 0 when it cannot be read.
long long ResidentBytes();
} // namespace orva::platform::testing
