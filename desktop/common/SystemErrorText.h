// SPDX-License-Identifier: GPL-3.0-or-later
// The system's reasons for a failure, in the program's language: a Chinese text for an
// errno value or a Windows error code, with the number for codes this table lacks.
#pragma once

#include "platform/WinTypes.h"

#include <QString>

// "资源暂时不可用" for EAGAIN.
QString SystemErrorText(int errnoValue);

// "拒绝访问" for ERROR_ACCESS_DENIED.
QString WindowsErrorText(DWORD errorCode);
