// SPDX-License-Identifier: GPL-3.0-or-later
// HeapFailAfter: makes the process heap refuse allocations on a plan, so the callers'
// refusal paths can be tested. It installs the heap's refusal hook (platform/Heap.h).
#pragma once

namespace orva::platform::testing
{
// Lets the next `allowed` allocations (HeapAlloc and HeapReAlloc, on any thread) succeed,
// then refuses the `refused` after them; afterwards allocations succeed again.
// `refused` = ~0u (the default) refuses until HeapFailNone(), which cancels the plan.
// HeapFree is never refused.
void HeapFailAfter(unsigned allowed, unsigned refused = ~0u);
void HeapFailNone();
} // namespace orva::platform::testing
