// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowState.h"

#include "OrvaDesktopDlg.h"
#include "OrvaList.h"
#include "SearchDialog.h"

#include <QHeaderView>
#include <QScreen>
#include <QSettings>

namespace
{
const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kColumnsKey = QStringLiteral("window/columns");

// The window manager's frame is not known before the window is first shown: this
// much is kept free for a title bar and borders.
constexpr QSize kFrameAllowance(16, 40);

COrvaList* ResultList(const COrvaDesktopDlg& window)
{
    auto* page = qobject_cast<CSearchDialog*>(window.Page(0));
    return page != nullptr ? page->ResultList() : nullptr;
}
} // namespace

QSize FitIntoScreen(QSize wanted, QSize minimum, QSize available)
{
    return wanted.boundedTo(available - kFrameAllowance).expandedTo(minimum);
}

void RestoreWindowState(COrvaDesktopDlg& window)
{
    QSettings settings;
    if (COrvaList* list = ResultList(window))
        list->RestoreHeader(settings.value(kColumnsKey).toByteArray());
    if (window.restoreGeometry(settings.value(kGeometryKey).toByteArray()))
        return;
    const QScreen* screen = window.screen();
    if (screen == nullptr)
        return;
    const QRect available = screen->availableGeometry();
    const QSize size = FitIntoScreen(window.size(), window.minimumSize(), available.size());
    window.resize(size);
    // Centred in what is left once the frame is allowed for; the title bar stays on screen.
    const QSize room = available.size() - kFrameAllowance - size;
    window.move(available.topLeft() + QPoint(std::max(0, room.width() / 2), std::max(0, room.height() / 2)));
}

void SaveWindowState(const COrvaDesktopDlg& window)
{
    QSettings settings;
    settings.setValue(kGeometryKey, window.saveGeometry());
    if (const COrvaList* list = ResultList(window))
        settings.setValue(kColumnsKey, list->horizontalHeader()->saveState());
}
