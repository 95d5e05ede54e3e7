// SPDX-License-Identifier: GPL-3.0-or-later
// Adding a disk image or partition for indexing, for a machine that has no NTFS volume
// of its own: the image is attached into the drive map under the first free letter (as
// `orva-drive attach` does, through the same platform call), and every NTFS volume it
// holds is appended to OrvaDesktop.ini.
#pragma once

#include <QString>

// True when at least one NTFS volume of `imagePath` is now listed; else false with the
// reason, in the program's language, in `error`.
bool AttachDiskImage(const QString& imagePath, QString* error);
