// SPDX-License-Identifier: GPL-3.0-or-later
// COrvaList: the search page's result view, a virtual list, and COrvaListModel, its model.
//
// The model stores no rows: it holds the item count the last query installed and fetches
// a row from the engine only when the view asks for one of its cells, keeping the last
// fetched row, so a result of any size costs nothing until its rows are shown and a
// painted row costs one engine call for all its cells.
//
// What the model answers, per role:
//   Qt::DisplayRole        the texts of the four columns;
//   Qt::DecorationRole     the icon, in the name column;
//   Qt::ToolTipRole        the whole name and whole path, in the name and path columns;
//   Qt::TextAlignmentRole  the size column is right-aligned;
//   FullPathRole           the entry's whole path ("S:\docs\readme.txt"), any column;
//   IsFolderRole           whether the entry is a folder, any column.
// Rows drag out as file URLs (text/uri-list).
// A row the engine cannot hand over right now (a query is replacing the results, or the
// row is gone) answers nothing for every role; it is asked again when the next count
// arrives.
#pragma once

#include "ServiceInstance.h"

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHeaderView>

#include <optional>

class COrvaListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        ColumnName,
        ColumnPath,
        ColumnSize,
        ColumnDate,
        ColumnCount
    };

    enum Role
    {
        FullPathRole = Qt::UserRole,
        IsFolderRole
    };

    explicit COrvaListModel(QObject* parent);

    // Takes `count` rows: the view and the row cache forget every row they knew, even when
    // the count stays the same, and the rows are repainted.
    void SetItemCount(DWORD count);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Rows drag out as the file URLs of those on a mounted volume (none: no drag).
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // The whole paths (the names) of the rows of `indexes`, each row once, in row order;
    // rows the engine cannot hand over right now are left out.
    QStringList FullPaths(const QModelIndexList& indexes) const;
    QStringList Names(const QModelIndexList& indexes) const;

private:
    // Makes `item` the cached row, with one engine call unless it is already. False when
    // the engine is busy with a query; the cache then holds no row.
    bool FillRowCache(int item) const;
    QVariant CellText(int column) const;
    QStringList RowValues(const QModelIndexList& indexes, int role) const;

    int m_itemCount = 0;

    // The one-row cache: exactly the outputs of the last GetResultItem, for row
    // m_cachedItem (-1 for none). Filled from the const data(), hence mutable.
    mutable int m_cachedItem = -1;
    mutable bool m_cachedRowExists = false;
    mutable CResultRow m_cachedRow{};
};

// While the list holds no rows it says why in its middle (SetEmptyText), so an empty
// answer is never silent.
//
// A click on a column header sorts by that column, a second click the other way round;
// the header shows the sort. Without one (no indicator) the rows keep the engine's
// order: folders first, each in index order. The list only says what is wanted (Sort,
// and sortChanged when a click changes it): the engine puts the rows in that order.
//
// The view keeps nothing per row. Every row has the same height, so the row at any
// height and the height of any row are arithmetic, and a new answer of ten million
// rows costs the view what one of ten does: a table view's row header keeps a record
// per row and rebuilds it whenever the count changes (tens to hundreds of milliseconds
// at ten million). The vertical scroll bar counts rows, as a table view's does; the
// horizontal one counts pixels. It draws a cell as a table view without a grid does.
class COrvaList final : public QAbstractItemView
{
    Q_OBJECT

public:
    explicit COrvaList(QWidget* parent);
    ~COrvaList() override;

    // The order the user chose, or none (the engine's own order).
    struct Sort
    {
        ResultOrder order;
        bool descending;
    };
    std::optional<Sort> CurrentSort() const;
    // The header's saved state (column widths and sort); a state saved before the list
    // could be sorted leaves the engine's order.
    void RestoreHeader(const QByteArray& state);

    // The column header: widths, sort indicator, saved state.
    QHeaderView* horizontalHeader() const { return m_header; }
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width);
    int RowHeight() const { return m_rowHeight; }
    // The row at height `y` of the viewport (above or below it too), or -1 for none.
    int rowAt(int y) const;

    // Lays the rows out now rather than on the next turn of the event loop. A new count
    // laid out late is painted twice: once with the status text (which the window paints
    // at once) and once more, every visible row fetched again, when the layout runs.
    void LayOutRowsNow() { executeDelayedItemsLayout(); }

    void SetEmptyText(const QString& text);
    QString EmptyText() const { return m_emptyText; }

    void setModel(QAbstractItemModel* model) override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Type-ahead: the next row, from the current one on, whose text in the current column
    // starts with what was typed (a run of the same letter steps through the rows that
    // start with it). Each row asked for is one engine call, and a list may hold
    // millions: the search looks at most kTypeAheadRows rows on, so a letter no near row
    // starts with does not hold the window for seconds.
    void keyboardSearch(const QString& search) override;
    static constexpr int kTypeAheadRows = 4096;

signals:
    // A header click chose another sort.
    void sortChanged();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    QSize viewportSizeHint() const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int RowCount() const;
    // Pixels of rows above the viewport; the first row shown, maybe in part; where a
    // row's top lies in the viewport.
    qint64 ContentTop() const;
    int TopRow() const;
    qint64 RowTop(int row) const;
    // Rows the viewport shows whole; at least one.
    int WholeRowsShown() const;
    void DrawCell(QPainter& painter, QStyleOptionViewItem option, const QModelIndex& index) const;
    void FitColumnToContents(int column);

    QHeaderView* m_header;
    int m_rowHeight;
    // The cell under the mouse, drawn as such.
    QPersistentModelIndex m_hover;
    bool m_layingOut = false;
    // ContentTop when the viewport was last scrolled or laid out.
    qint64 m_shownTop = 0;
    // What was typed so far, and when its last letter came.
    QString m_typed;
    QElapsedTimer m_typedAt;
    QString m_emptyText;
};
