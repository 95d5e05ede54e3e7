// SPDX-License-Identifier: GPL-3.0-or-later
#include "OrvaDesktopApp.h"

#include "OrvaDesktopDlg.h"
#include "QtMessageBox.h"
#include "QtTranslation.h"
#include "SingleInstance.h"


COrvaDesktopApp::COrvaDesktopApp(int& argc, char** argv) : m_application(argc, argv)
{
    QApplication::setApplicationName(QStringLiteral("OrvaDesktop"));
    QApplication::setOrganizationName(QStringLiteral("Orva"));
    // The program speaks Chinese whatever the session's language, so Qt's own texts do too.
    InstallQtTranslation(m_application);
}

BOOL COrvaDesktopApp::InitInstance()
{
    CSingleInstance instance;
    if (instance.HandOverToRunning())
        return FALSE;
    InstallQtMessageBoxHandler();
    COrvaDesktopDlg mainWindow;
    QObject::connect(&instance, &CSingleInstance::ShowRequested, &mainWindow, &COrvaDesktopDlg::ShowInFront);
    mainWindow.DoModal();
    return FALSE;
}
