// SPDX-License-Identifier: GPL-3.0-or-later
// The search page's keys and the result list's actions: moving between the keyword box
// and the list, opening rows, the right-click menu and the clipboard.
#include "EntryActions.h"
#include "SearchDialog.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

namespace
{
// Both the main Return key and the keypad Enter key count.
bool IsEnter(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}
} // namespace

// Installed on the keyword box and the result list, and only key presses are looked at. Returning
// true consumes the key, so the watched widget never receives it.
bool CSearchDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (watched == m_keywordBox)
        return OnKeywordBoxKey(key);
    if (watched == m_listResult)
        return OnListKey(key);
    return QWidget::eventFilter(watched, event);
}

bool CSearchDialog::OnKeywordBoxKey(const QKeyEvent* key)
{
    switch (key->key())
    {
    case Qt::Key_Down:
        // With no rows the Down key is left to the box; otherwise the first row becomes current
        // and is selected whole.
        if (m_listModel->rowCount() == 0)
            return false;
        m_listResult->setFocus(Qt::TabFocusReason);
        m_listResult->selectionModel()->setCurrentIndex(m_listModel->index(0, COrvaListModel::ColumnName),
                                                        QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        return true;
    case Qt::Key_Escape:
        // Clearing the box emits textChanged, which starts a query for the empty text through
        // OnKeywordChange.
        m_keywordBox->clear();
        return true;
    default:
        return false;
    }
}

bool CSearchDialog::OnListKey(const QKeyEvent* key)
{
    const QModelIndex current = m_listResult->currentIndex();
    // Up returns to the box from row 0, or from no current row (row -1). Shift+Up and other
    // modified Ups stay with the list, so the selection can still be extended.
    if (key->key() == Qt::Key_Up && key->modifiers() == Qt::NoModifier && current.row() <= 0)
    {
        FocusKeywordBox();
        return true;
    }
    // Enter opens the current row and Ctrl+Enter opens its folder. The key is consumed even when
    // the row has no path, so it never reaches the page's keyPressEvent, which would start a
    // query.
    if (IsEnter(key))
    {
        const QString fullPath = current.data(COrvaListModel::FullPathRole).toString();
        if (!fullPath.isEmpty())
            (key->modifiers() & Qt::ControlModifier) ? OpenContainingFolder(fullPath) : OpenEntry(fullPath);
        return true;
    }
    if (key->matches(QKeySequence::Copy))
    {
        CopyLines(SelectedFullPaths());
        return true;
    }
    return false;
}

QStringList CSearchDialog::SelectedFullPaths() const
{
    // selectedRows() gives one index per fully selected row. FullPaths lists each row once, in row
    // order, and skips rows that cannot be fetched now.
    return m_listModel->FullPaths(m_listResult->selectionModel()->selectedRows());
}

void CSearchDialog::OnListContextMenu(const QPoint& position)
{
    const QModelIndex clicked = m_listResult->indexAt(position);
    const QString fullPath = clicked.data(COrvaListModel::FullPathRole).toString();
    // An empty path means there is no row under the point, or the row is not on offer right now;
    // then no menu appears.
    if (fullPath.isEmpty())
        return;
    // A click on a row outside the selection makes it the selection, as in a file manager.
    QItemSelectionModel* selection = m_listResult->selectionModel();
    if (!selection->isRowSelected(clicked.row()))
        selection->setCurrentIndex(clicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    QMenu menu(m_listResult);
    menu.setObjectName(QStringLiteral("resultMenu"));
    // Open and Open containing folder use the clicked row's path, captured at the click. The copy
    // actions read the selection when they are triggered.
    connect(menu.addAction(tr("打开")), &QAction::triggered, this, [fullPath] { OpenEntry(fullPath); });
    connect(menu.addAction(tr("打开所在文件夹")), &QAction::triggered, this,
            [fullPath] { OpenContainingFolder(fullPath); });
    menu.addSeparator();
    connect(menu.addAction(tr("复制完整路径")), &QAction::triggered, this,
            [this] { CopyLines(SelectedFullPaths()); });
    connect(menu.addAction(tr("复制名称")), &QAction::triggered, this,
            [this] { CopyLines(m_listModel->Names(m_listResult->selectionModel()->selectedRows())); });
    // The position arrives in viewport coordinates, the same ones indexAt used. exec blocks until
    // the menu closes, and the menu is destroyed when this function returns.
    menu.exec(m_listResult->viewport()->mapToGlobal(position));
}
