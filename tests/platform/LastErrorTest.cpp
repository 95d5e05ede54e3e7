// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LastError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

// The other thread must start with ERROR_SUCCESS rather than this thread's code, and the code it
// sets must not reach this thread after the join.
TEST(LastError, IsKeptPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at a value unlike ERROR_SUCCESS, so the first expectation can pass only if the
    // lambda's GetLastError call stored its result.
    DWORD seenOnOtherThread = 0xFFFFFFFF;
    std::thread([&] {
        seenOnOtherThread = GetLastError();
        SetLastError(ERROR_HANDLE_EOF);
    }).join();
    EXPECT_EQ(seenOnOtherThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, MapsErrnoToWindowsCodes)
{
    const struct
    {
        int errnoValue;
        DWORD expected;
    } cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED}, {ENOSPC, ERROR_DISK_FULL},
                 {EAGAIN, ERROR_LOCK_VIOLATION}, {0, ERROR_SUCCESS}};
    // A zero errno maps to ERROR_SUCCESS; each case streams its errno so a failure names the
    // input.
    for (const auto& c : cases)
        EXPECT_EQ(ErrorFromErrno(c.errnoValue), c.expected) << "errno " << c.errnoValue;
}
