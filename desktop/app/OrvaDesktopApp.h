// SPDX-License-Identifier: GPL-3.0-or-later
// COrvaDesktopApp: the application object. It owns the QApplication (program name
// "OrvaDesktop", organisation "Orva", Qt's own texts in Chinese); InitInstance runs the
// main window modally and returns when it closes, or hands over to an OrvaDesktop that
// already runs.
#pragma once

#include "platform/WinTypes.h"

#include <QApplication>

class COrvaDesktopApp final
{
public:
    COrvaDesktopApp(int& argc, char** argv);

    // Installs the message-box handler and runs the main window; FALSE when it closes,
    // as there is no message loop left to run. When another OrvaDesktop of the user
    // runs, raises its window instead and returns FALSE at once.
    BOOL InitInstance();

private:
    QApplication m_application;
};
