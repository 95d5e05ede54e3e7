// SPDX-License-Identifier: GPL-3.0-or-later
// OnTwoThreads: the engine's way of splitting work over the machine's two processors.
//
// The build binds its thread to the first processor, and a thread inherits the binding
// of the thread that starts it; the helper thread frees itself from it, so that the two
// halves really run side by side whichever thread asks (the build's own, or a query
// made later on that thread).
#pragma once

#include "platform/Thread.h"

#include <system_error>
#include <thread>

namespace orva::engine
{
// Runs work(1) on a helper thread and work(0) on the calling thread, and returns when
// both are done; both in turn on the calling thread when no thread can be had.
template <typename Work>
void OnTwoThreads(const Work& work)
{
    std::thread helper;
    try
    {
        helper = std::thread([&work] {
            SetThreadAffinityMask(GetCurrentThread(), ~DWORD_PTR{0});
            work(1);
        });
    }
    catch (const std::system_error&)
    {
        work(1);
    }
    work(0);
    if (helper.joinable())
        helper.join();
}
} // namespace orva::engine
