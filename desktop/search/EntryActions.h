// SPDX-License-Identifier: GPL-3.0-or-later
// What the result list does with entries, each named by its whole path
// ("S:\docs\readme.txt"): open one, show one in its folder, put texts on the clipboard,
// and the file URLs of a drag.
//
// Only an entry on a volume mounted into the Linux file system can be handed to another
// program; for any other the user is told in a box naming the entry. UI thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// Opens the entry with the desktop's program for its type.
void OpenEntry(const QString& fullPath);

// Shows the entry selected in the desktop's file manager: the file manager's
// org.freedesktop.FileManager1.ShowItems on the session bus where one offers it,
// else its folder opened as any folder is.
void OpenContainingFolder(const QString& fullPath);

// Puts `lines` on the clipboard, one a line (no line end after the last).
void CopyLines(const QStringList& lines);

// The file URLs of those entries that lie on a mounted volume, in order.
QList<QUrl> EntryUrls(const QStringList& fullPaths);
