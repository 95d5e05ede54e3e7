// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemFilesSetting.h"

#include <QSettings>

namespace
{
const char kHideSystemFilesKey[] = "search/hideSystemFiles";
}

// A missing key reads as false. Both functions use a default-constructed QSettings, so a write is
// seen by the next read in this process.
bool HideSystemFilesSetting() { return QSettings().value(QLatin1String(kHideSystemFilesKey), false).toBool(); }

void SetHideSystemFilesSetting(bool hide) { QSettings().setValue(QLatin1String(kHideSystemFilesKey), hide); }
