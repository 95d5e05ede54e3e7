// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/testing/ResidentMemory.h"

#include <fstream>

#include <unistd.h>

namespace orva::platform::testing
{
long long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long long total = 0;
    long long resident = 0;
    statm >> total >> resident;
    // statm gives the total and resident sizes in pages; resident pages times the page size give
    // bytes, and a failed read gives 0.
    return resident * ::sysconf(_SC_PAGESIZE);
}
} // namespace orva::platform::testing
