// SPDX-License-Identifier: GPL-3.0-or-later
// CopyGuarded: memcpy out of a file mapping that survives the file shrinking under it.
//
// Reading a page of a MAP_SHARED mapping that lies past the end of its file raises
// SIGBUS, which kills the process unless it is handled: an image truncated (or a device
// removed) while a volume is open must fail the read, not the program. CopyGuarded
// arms a per-thread jump point and copies; the process's SIGBUS handler (installed on
// first use, once) jumps back to it when the fault arrives on a thread inside a guarded
// copy, and passes every other SIGBUS on to the handler that was there before (or the
// default action), so faults elsewhere, the engine's scan threads included, are treated
// exactly as without it.
//
// Not promised: pages already copied before the fault are in `to`, the rest is not.
#pragma once

#include <cstddef>

namespace orva::ntfs
{
// Copies `size` bytes from `from` (inside a read-only file mapping) to `to`. False
// when the copy faulted with SIGBUS (the mapped file no longer holds those bytes).
bool CopyGuarded(void* to, const void* from, std::size_t size);
} // namespace orva::ntfs
