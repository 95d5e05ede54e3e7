// SPDX-License-Identifier: GPL-3.0-or-later
// ProfileWriteFailAfter: makes profile writes fail as on a full disk, so the callers'
// handling of a failed write can be tested. It installs the profile's write refusal hook
// (platform/Profile.h).
#pragma once

namespace orva::platform::testing
{
// Lets the next `allowed` profile writes (on any thread) replace their file, then fails
// every later one (FALSE with ERROR_DISK_FULL, the file left as it was) until
// ProfileWriteFailNone().
void ProfileWriteFailAfter(unsigned allowed);
void ProfileWriteFailNone();
} // namespace orva::platform::testing
