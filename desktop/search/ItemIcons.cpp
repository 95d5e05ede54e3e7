// SPDX-License-Identifier: GPL-3.0-or-later
#include "ItemIcons.h"

#include <QApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>

// A program started without a desktop session has no icon theme; the one the system
// installs by default gives the types their usual pictures.
static void ProbeIconTheme()
{
    // The flag is set before the theme is checked, so the theme name is looked at only on the
    // first call. A theme set later by the program is left alone by every later call.
    static bool probed = false;
    if (probed)
        return;
    probed = true;
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

static QIcon FolderIcon()
{
    // The lambda runs on the first call only, so the theme is probed and the folder icon looked up
    // once; every later call returns that same icon.
    static const QIcon icon = []
    {
        ProbeIconTheme();
        return QIcon::fromTheme(QStringLiteral("folder"),
                                QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    }();
    return icon;
}

static QIcon FileIcon(const QString& fullPath)
{
    static QHash<QString, QIcon> iconsByType;
    static const QMimeDatabase mimeDatabase;
    // Only the text after the last backslash is matched, by extension alone, so the file is never
    // opened: "C:\a\b.txt" is looked up as "b.txt".
    const QString name = fullPath.section(u'\\', -1);
    const QMimeType type = mimeDatabase.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const auto cached = iconsByType.constFind(type.name());
    if (cached != iconsByType.constEnd())
        return *cached;
    ProbeIconTheme();
    // The specific icon is tried first, then the generic one, then the style's file icon.
    // Whichever is found is cached under the type name, so a type the theme lacks is not searched
    // again.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    iconsByType.insert(type.name(), icon);
    return icon;
}

QIcon GetItemIcon(const QString& fullPath, bool isFolder)
{
    return isFolder ? FolderIcon() : FileIcon(fullPath);
}
