// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's place on the screen across runs.
//
// The first start fits the window into the screen's available area, title bar and status
// bar included; every later start puts it back where it was closed: size, position,
// maximised state, and the result list's column widths and sort. Kept with QSettings in
// the XDG config folder (Orva/OrvaDesktop.conf), apart from OrvaDesktop.ini, which
// lists what is indexed.
#pragma once

#include <QSize>

class COrvaDesktopDlg;

// Restores the saved state, or fits a window that has none into its screen.
void RestoreWindowState(COrvaDesktopDlg& window);

void SaveWindowState(const COrvaDesktopDlg& window);

// `wanted` cut to the screen's available area less the room the window manager's frame
// takes, never below `minimum`.
QSize FitIntoScreen(QSize wanted, QSize minimum, QSize available);
