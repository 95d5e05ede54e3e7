// SPDX-License-Identifier: GPL-3.0-or-later
#include "EntryActions.h"

#include "WideText.h"

#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>

#include <optional>

namespace
{
// How long the file manager may take to answer; a file manager started by the call
// itself needs a moment.
constexpr int kFileManagerTimeoutMs = 5000;

QString Text(const char* source)
{
    return QCoreApplication::translate("EntryActions", source);
}

void ShowMessage(const QString& text)
{
    AfxMessageBox(ToWide(text), MB_OK | MB_ICONERROR);
}

std::optional<QString> MountedPath(const QString& fullPath)
{
    const std::optional<std::string> linuxPath = orva::platform::ToLinuxPath(fullPath.toStdU16String());
    if (!linuxPath)
        return std::nullopt;
    return QString::fromStdString(*linuxPath);
}

// The same box for every action that needs a mounted volume.
std::optional<QString> MountedPathOrTell(const QString& fullPath)
{
    std::optional<QString> path = MountedPath(fullPath);
    if (!path)
        ShowMessage(Text("无法打开“%1”：它所在的磁盘没有挂载到本机的文件系统中。").arg(fullPath));
    return path;
}

void OpenFolderOf(const QString& linuxPath, const QString& fullPath)
{
    const QString folder = QFileInfo(linuxPath).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        ShowMessage(Text("无法打开“%1”所在的文件夹：没有能打开它的程序。").arg(fullPath));
}

// Asks the file manager without waiting for it: one that has to start first may take
// a while, and the window stays responsive meanwhile. The folder is opened instead
// when no file manager answers.
void ShowItemInFileManager(const QString& linuxPath, const QString& fullPath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
    {
        OpenFolderOf(linuxPath, fullPath);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(linuxPath).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [linuxPath, fullPath](QDBusPendingCallWatcher* finished)
                     {
                         finished->deleteLater();
                         if (finished->isError())
                             OpenFolderOf(linuxPath, fullPath);
                     });
}
} // namespace

void OpenEntry(const QString& fullPath)
{
    // The opened program runs on its own; the list does not wait for it.
    const std::optional<QString> path = MountedPathOrTell(fullPath);
    if (path && !QDesktopServices::openUrl(QUrl::fromLocalFile(*path)))
        ShowMessage(Text("无法打开“%1”：没有能打开它的程序。").arg(fullPath));
}

void OpenContainingFolder(const QString& fullPath)
{
    if (const std::optional<QString> path = MountedPathOrTell(fullPath))
        ShowItemInFileManager(*path, fullPath);
}

void CopyLines(const QStringList& lines)
{
    QGuiApplication::clipboard()->setText(lines.join(u'\n'));
}

QList<QUrl> EntryUrls(const QStringList& fullPaths)
{
    QList<QUrl> urls;
    for (const QString& fullPath : fullPaths)
        if (const std::optional<QString> path = MountedPath(fullPath))
            urls << QUrl::fromLocalFile(*path);
    return urls;
}
