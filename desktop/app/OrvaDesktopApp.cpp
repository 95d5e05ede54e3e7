#include "OrvaDesktopApp.h"

#include "OrvaDesktopDlg.h"
#include "QtMessageBox.h"
#include "SingleInstance.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

COrvaDesktopApp::COrvaDesktopApp(int& argc, char** argv) : m_application(argc, argv)
{
    QApplication::setApplicationName(QStringLiteral("OrvaDesktop"));
    QApplication::setOrganizationName(QStringLiteral("Orva"));
    InstallQtTranslation();
}

void COrvaDesktopApp::InstallQtTranslation()
{
    // The program speaks Chinese whatever the session's language, so Qt's own texts
    // (standard buttons, the text boxes' menus) do too.
    auto* translator = new QTranslator(&m_application);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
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
