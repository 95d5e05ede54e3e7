// SPDX-License-Identifier: GPL-3.0-or-later
#include "OrvaList.h"

#include "CellPictureDelegate.h"
#include "EntryActions.h"
#include "ItemIcons.h"
#include "RowText.h"

#include <QApplication>
#include <QHeaderView>
#include <QHoverEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <utility>

COrvaListModel::COrvaListModel(QObject* parent) : QAbstractTableModel(parent)
{
}

void COrvaListModel::SetItemCount(DWORD count)
{
    beginResetModel();
    m_cachedItem = -1;
    m_itemCount = static_cast<int>(std::min<DWORD>(count, INT_MAX));
    endResetModel();
}

int COrvaListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_itemCount;
}

int COrvaListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

bool COrvaListModel::FillRowCache(int item) const
{
    if (item == m_cachedItem)
        return true;
    m_cachedItem = -1;
    const FetchResult result = TryFetchResultItem(static_cast<DWORD>(item), m_cachedRow);
    if (result == FetchResult::Busy)
        return false;
    m_cachedRowExists = result == FetchResult::Fetched;
    m_cachedItem = item;
    return true;
}

QVariant COrvaListModel::CellText(int column) const
{
    const bool isFolder = m_cachedRow.isFolder != 0;
    switch (column)
    {
    case ColumnName:
        return QString::fromStdU16String(m_cachedRow.name);
    case ColumnPath:
        return QString::fromStdU16String(m_cachedRow.path);
    case ColumnSize:
        return FormatSizeText(m_cachedRow.size.QuadPart, isFolder);
    case ColumnDate:
        return FormatDateText(m_cachedRow.lastWriteTime);
    default:
        return {};
    }
}

QVariant COrvaListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_itemCount)
        return {};
    const int column = index.column();
    if (role == Qt::TextAlignmentRole)
        return column == ColumnSize ? QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    const bool wanted = role == Qt::DisplayRole || role == FullPathRole || role == IsFolderRole ||
                        (role == Qt::DecorationRole && column == ColumnName) ||
                        (role == Qt::ToolTipRole && (column == ColumnName || column == ColumnPath));
    if (!wanted)
        return {};
    if (!FillRowCache(index.row()) || !m_cachedRowExists)
        return {};

    const bool isFolder = m_cachedRow.isFolder != 0;
    switch (role)
    {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return CellText(column);
    case Qt::DecorationRole:
        return GetItemIcon(JoinEntryPath(m_cachedRow), isFolder);
    case FullPathRole:
        return JoinEntryPath(m_cachedRow);
    case IsFolderRole:
        return isFolder;
    default:
        return {};
    }
}

QVariant COrvaListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    // The first click on a column sorts it ascending.
    if (role == Qt::InitialSortOrderRole)
        return QVariant::fromValue(Qt::AscendingOrder);
    if (role != Qt::DisplayRole)
        return {};
    switch (section)
    {
    case ColumnName:
        return QStringLiteral("名称");
    case ColumnPath:
        return QStringLiteral("所在路径");
    case ColumnSize:
        return QStringLiteral("大小");
    case ColumnDate:
        return QStringLiteral("更改日期");
    default:
        return {};
    }
}

Qt::ItemFlags COrvaListModel::flags(const QModelIndex& index) const
{
    return QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
}

QStringList COrvaListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* COrvaListModel::mimeData(const QModelIndexList& indexes) const
{
    const QList<QUrl> urls = EntryUrls(FullPaths(indexes));
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

QStringList COrvaListModel::FullPaths(const QModelIndexList& indexes) const
{
    return RowValues(indexes, FullPathRole);
}

QStringList COrvaListModel::Names(const QModelIndexList& indexes) const
{
    return RowValues(indexes, Qt::DisplayRole);
}

QStringList COrvaListModel::RowValues(const QModelIndexList& indexes, int role) const
{
    QList<int> rows;
    for (const QModelIndex& index : indexes)
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList values;
    for (int row : rows)
    {
        const QString value = data(this->index(row, ColumnName), role).toString();
        if (!value.isEmpty())
            values << value;
    }
    return values;
}

COrvaList::COrvaList(QWidget* parent)
    : QAbstractItemView(parent), m_header(new QHeaderView(Qt::Horizontal, this)),
      m_rowHeight(fontMetrics().height() + 4)
{
    // A report list: whole rows, several selectable, no grid, no editing; the view sorts
    // nothing itself (the header only shows what the engine does); rows drag out. Tab
    // moves from cell to cell, as in a table. The path column takes whatever width the
    // others leave.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The headings keep the font the list starts with (its parent's) when the list
    // changes its own.
    m_header->setFont(font());
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_header->setHighlightSections(false);
    m_header->setStretchLastSection(false);
    m_header->setFirstSectionMovable(true);
    // A clickable header flips its indicator itself: section -1 is the engine's order.
    m_header->setSectionsClickable(true);
    m_header->setSortIndicator(-1, Qt::AscendingOrder);
    m_header->setSortIndicatorShown(true);
    connect(m_header, &QHeaderView::sortIndicatorChanged, this, &COrvaList::sortChanged);
    connect(m_header, &QHeaderView::sectionResized, this,
            [this]
            {
                updateGeometries();
                viewport()->update();
            });
    connect(m_header, &QHeaderView::sectionHandleDoubleClicked, this, &COrvaList::FitColumnToContents);
    connect(m_header, &QHeaderView::geometriesChanged, this, &COrvaList::updateGeometries);
    // Every new answer repaints the visible rows, mostly with cells painted a keystroke ago.
    setItemDelegate(new CCellPictureDelegate(this));
}

COrvaList::~COrvaList()
{
    // The header goes with the base widget, which hides it first: what the header says
    // then must not reach the part of the list already gone.
    disconnect(m_header, nullptr, this, nullptr);
}

void COrvaList::setModel(QAbstractItemModel* model)
{
    m_header->setModel(model);
    QAbstractItemView::setModel(model);
    if (model != nullptr)
    {
        // A count changed without a reset still moves the scroll bar.
        connect(model, &QAbstractItemModel::rowsInserted, this, &COrvaList::scheduleDelayedItemsLayout);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &COrvaList::scheduleDelayedItemsLayout);
    }
}

std::optional<COrvaList::Sort> COrvaList::CurrentSort() const
{
    const bool descending = m_header->sortIndicatorOrder() == Qt::DescendingOrder;
    switch (m_header->isSortIndicatorShown() ? m_header->sortIndicatorSection() : -1)
    {
    case COrvaListModel::ColumnName:
        return Sort{ResultOrder::Name, descending};
    case COrvaListModel::ColumnPath:
        return Sort{ResultOrder::Path, descending};
    case COrvaListModel::ColumnSize:
        return Sort{ResultOrder::Size, descending};
    case COrvaListModel::ColumnDate:
        return Sort{ResultOrder::LastWriteTime, descending};
    default:
        return std::nullopt;
    }
}

void COrvaList::RestoreHeader(const QByteArray& state)
{
    m_header->restoreState(state);
    if (!m_header->isSortIndicatorShown())
    {
        m_header->setSortIndicator(-1, Qt::AscendingOrder);
        m_header->setSortIndicatorShown(true);
    }
}

int COrvaList::columnWidth(int column) const
{
    return m_header->sectionSize(column);
}

void COrvaList::setColumnWidth(int column, int width)
{
    m_header->resizeSection(column, width);
}

// The widest of the rows shown and the heading: what a double click on the heading's
// edge asks for.
void COrvaList::FitColumnToContents(int column)
{
    if (model() == nullptr || m_header->sectionResizeMode(column) != QHeaderView::Interactive)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = m_header->sectionSizeHint(column);
    const int last = std::min(RowCount() - 1, TopRow() + WholeRowsShown());
    for (int row = TopRow(); row <= last; ++row)
    {
        const QModelIndex index = model()->index(row, column, rootIndex());
        width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    setColumnWidth(column, width);
}

int COrvaList::RowCount() const
{
    return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

// The scroll bar's value is the top row, except at its end: there the last row lies on
// the viewport's bottom edge and the top row shows in part, as in a table view.
qint64 COrvaList::ContentTop() const
{
    const QScrollBar* rows = verticalScrollBar();
    if (rows->maximum() > 0 && rows->value() == rows->maximum())
        return qint64{RowCount()} * m_rowHeight - viewport()->height();
    return qint64{rows->value()} * m_rowHeight;
}

int COrvaList::TopRow() const
{
    return static_cast<int>(ContentTop() / m_rowHeight);
}

qint64 COrvaList::RowTop(int row) const
{
    return qint64{row} * m_rowHeight - ContentTop();
}

int COrvaList::WholeRowsShown() const
{
    return std::max(1, viewport()->height() / m_rowHeight);
}

int COrvaList::rowAt(int y) const
{
    // Rounded down for heights above the viewport too.
    const qint64 at = ContentTop() + y;
    const qint64 row = at >= 0 ? at / m_rowHeight : -((-at + m_rowHeight - 1) / m_rowHeight);
    return row >= 0 && row < RowCount() ? static_cast<int>(row) : -1;
}

QModelIndex COrvaList::indexAt(const QPoint& point) const
{
    const int row = rowAt(point.y());
    const int column = m_header->logicalIndexAt(point.x());
    if (row < 0 || column < 0)
        return {};
    return model()->index(row, column, rootIndex());
}

QRect COrvaList::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex())
        return {};
    // Far rows lie far outside the viewport; kept within what a rectangle can hold.
    constexpr qint64 kFar = INT_MAX / 4;
    const qint64 y = std::clamp(RowTop(index.row()), -kFar, kFar);
    return {m_header->sectionViewportPosition(index.column()), static_cast<int>(y),
            m_header->sectionSize(index.column()), m_rowHeight};
}

void COrvaList::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model())
        return;
    const int row = index.row();
    const int shown = WholeRowsShown();
    QScrollBar* rows = verticalScrollBar();
    switch (hint)
    {
    case PositionAtTop:
        rows->setValue(row);
        break;
    case PositionAtBottom:
        rows->setValue(row - shown + 1);
        break;
    case PositionAtCenter:
        rows->setValue(row - shown / 2);
        break;
    case EnsureVisible:
        if (RowTop(row) < 0)
            rows->setValue(row);
        else if (RowTop(row) + m_rowHeight > viewport()->height())
            rows->setValue(row - shown + 1);
        break;
    }
    // Horizontally the cell comes into view, its left edge first.
    const int left = m_header->sectionPosition(index.column());
    const int right = left + m_header->sectionSize(index.column());
    QScrollBar* pixels = horizontalScrollBar();
    const int width = viewport()->width();
    if (left < pixels->value())
        pixels->setValue(left);
    else if (right > pixels->value() + width)
        pixels->setValue(std::min(left, right - width));
}

void COrvaList::keyboardSearch(const QString& search)
{
    const int rows = RowCount();
    if (rows == 0 || m_header->count() == 0)
        return;
    const bool goingOn = !search.isEmpty() && m_typedAt.isValid() &&
                         m_typedAt.elapsed() <= QApplication::keyboardInputInterval();
    m_typedAt.start();
    m_typed = goingOn ? m_typed + search : search;
    if (m_typed.isEmpty())
        return;
    // A new search, or the same letter again, starts below the current row; a longer
    // text first tries the current row itself.
    const bool sameLetter = m_typed.count(m_typed.back()) == m_typed.size();
    const QString wanted = sameLetter ? QString(m_typed.back()) : m_typed;
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    int row = current.isValid() ? current.row() : 0;
    if (current.isValid() && (!goingOn || sameLetter))
        row = (row + 1) % rows;
    for (int looked = 0; looked < std::min(rows, kTypeAheadRows); ++looked, row = (row + 1) % rows)
    {
        const QModelIndex index = model()->index(row, column, rootIndex());
        if (model()->data(index, Qt::DisplayRole).toString().startsWith(wanted, Qt::CaseInsensitive))
        {
            setCurrentIndex(index);
            return;
        }
    }
}

QModelIndex COrvaList::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const int bottom = RowCount() - 1;
    const int right = m_header->count() - 1;
    if (bottom < 0 || right < 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model()->index(0, 0, rootIndex());
    if (isRightToLeft() && (cursorAction == MoveLeft || cursorAction == MoveRight))
        cursorAction = cursorAction == MoveLeft ? MoveRight : MoveLeft;
    // Columns by where they are shown.
    int row = current.row();
    int column = m_header->visualIndex(current.column());
    const bool control = modifiers & Qt::ControlModifier;
    switch (cursorAction)
    {
    case MoveUp:
        row = std::max(0, row - 1);
        break;
    case MoveDown:
        row = std::min(bottom, row + 1);
        break;
    case MoveLeft:
        column = std::max(0, column - 1);
        break;
    case MoveRight:
        column = std::min(right, column + 1);
        break;
    // Tab and Backtab run through the cells row by row and wrap at either end.
    case MovePrevious:
        if (--column < 0)
        {
            column = right;
            row = row > 0 ? row - 1 : bottom;
        }
        break;
    case MoveNext:
        if (++column > right)
        {
            column = 0;
            row = row < bottom ? row + 1 : 0;
        }
        break;
    case MoveHome:
        column = 0;
        if (control)
            row = 0;
        break;
    case MoveEnd:
        column = right;
        if (control)
            row = bottom;
        break;
    case MovePageUp:
        row = rowAt(visualRect(current).bottom() - viewport()->height());
        if (row < 0)
            row = 0;
        return model()->index(row, current.column(), rootIndex());
    case MovePageDown:
        row = rowAt(visualRect(current).top() + viewport()->height());
        if (row < 0)
            row = bottom;
        return model()->index(row, current.column(), rootIndex());
    }
    return model()->index(row, m_header->logicalIndex(column), rootIndex());
}

int COrvaList::horizontalOffset() const
{
    return m_header->offset();
}

int COrvaList::verticalOffset() const
{
    // Past about a hundred million rows the offset outgrows an int. The base view only
    // adds it to a point and takes it off again, so it wraps around rather than
    // overflowing.
    return static_cast<int>(static_cast<quint32>(ContentTop()));
}

bool COrvaList::isIndexHidden(const QModelIndex& index) const
{
    return m_header->isSectionHidden(index.column());
}

void COrvaList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    // The cells at the rectangle's corners and all between; nothing when a corner lies
    // off the rows.
    const QRect box = rect.normalized();
    const QModelIndex first = indexAt(QPoint(isRightToLeft() ? box.right() : box.left(), box.top()));
    const QModelIndex last = indexAt(QPoint(isRightToLeft() ? box.left() : box.right(), box.bottom()));
    if (!first.isValid() || !last.isValid() || selectionModel() == nullptr)
        return;
    selectionModel()->select(QItemSelection(first, last), command);
}

QRegion COrvaList::visualRegionForSelection(const QItemSelection& selection) const
{
    // One band per range, cut to the rows shown: a selection of every row costs as much
    // as one of a single row.
    const int top = TopRow();
    const int lastShown = top + WholeRowsShown() + 1;
    QRegion region;
    for (const QItemSelectionRange& range : selection)
    {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), lastShown);
        if (first > last)
            continue;
        int left = INT_MAX;
        int right = INT_MIN;
        for (int column = range.left(); column <= range.right(); ++column)
        {
            const int x = m_header->sectionViewportPosition(column);
            left = std::min(left, x);
            right = std::max(right, x + m_header->sectionSize(column));
        }
        region +=
            QRect(left, static_cast<int>(RowTop(first)), right - left, (last - first + 1) * m_rowHeight);
    }
    return region;
}

void COrvaList::initViewItemOption(QStyleOptionViewItem* option) const
{
    QAbstractItemView::initViewItemOption(option);
    // A selected row is highlighted under its icons too, as in a table.
    option->showDecorationSelected = true;
}

QSize COrvaList::viewportSizeHint() const
{
    const qint64 height = qint64{RowCount()} * m_rowHeight;
    return {m_header->length(), static_cast<int>(std::min<qint64>(height, INT_MAX))};
}

void COrvaList::updateGeometries()
{
    // Setting the margins resizes the viewport, which lays out again.
    if (std::exchange(m_layingOut, true))
        return;
    const int headerHeight =
        m_header->isHidden()
            ? 0
            : qBound(m_header->minimumHeight(), m_header->sizeHint().height(), m_header->maximumHeight());
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect area = viewport()->geometry();
    m_header->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);

    const int shown = WholeRowsShown();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(shown);
    verticalScrollBar()->setRange(0, std::max(0, RowCount() - shown));
    horizontalScrollBar()->setSingleStep(std::max(1, m_rowHeight));
    horizontalScrollBar()->setPageStep(area.width());
    horizontalScrollBar()->setRange(0, std::max(0, m_header->length() - area.width()));
    m_header->setOffset(horizontalScrollBar()->value());
    m_shownTop = ContentTop();
    m_layingOut = false;
    QAbstractItemView::updateGeometries();
}

void COrvaList::scrollContentsBy(int dx, int /*dy*/)
{
    if (dx != 0)
        m_header->setOffset(horizontalScrollBar()->value());
    // The vertical scroll bar counts rows; what moves is the change in pixels.
    const qint64 top = ContentTop();
    const qint64 moved = std::clamp<qint64>(m_shownTop - top, -viewport()->height(), viewport()->height());
    m_shownTop = top;
    viewport()->scroll(isRightToLeft() ? -dx : dx, static_cast<int>(moved));
}

bool COrvaList::viewportEvent(QEvent* event)
{
    switch (event->type())
    {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        m_hover = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        m_hover = QPersistentModelIndex();
        break;
    default:
        break;
    }
    return QAbstractItemView::viewportEvent(event);
}

void COrvaList::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const int rows = RowCount();
    if (rows == 0 || m_header->count() == 0)
    {
        if (!m_emptyText.isEmpty())
        {
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_emptyText);
        }
        return;
    }
    // Only the cells the dirty area touches are asked for.
    const QRect dirty = event->rect();
    const int firstRow = rowAt(dirty.top());
    if (firstRow < 0)
        return;
    const int lastRow = rowAt(dirty.bottom()) < 0 ? rows - 1 : rowAt(dirty.bottom());
    int left = m_header->visualIndexAt(isRightToLeft() ? dirty.right() : dirty.left());
    int right = m_header->visualIndexAt(isRightToLeft() ? dirty.left() : dirty.right());
    if (left < 0)
        left = 0;
    if (right < 0)
        right = m_header->count() - 1;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (int row = firstRow; row <= lastRow; ++row)
    {
        for (int visual = left; visual <= right; ++visual)
        {
            const int column = m_header->logicalIndex(visual);
            if (m_header->isSectionHidden(column))
                continue;
            const QModelIndex index = model()->index(row, column, rootIndex());
            option.rect = visualRect(index);
            DrawCell(painter, option, index);
        }
    }
}

// A cell's state as a table view gives it: selected, under the mouse, enabled, with the
// focus frame on the current cell while the list has the focus.
void COrvaList::DrawCell(QPainter& painter, QStyleOptionViewItem option, const QModelIndex& index) const
{
    if (selectionModel() != nullptr && selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    if (index == m_hover)
        option.state |= QStyle::State_MouseOver;
    if (option.state & QStyle::State_Enabled)
    {
        const bool enabled = model()->flags(index) & Qt::ItemIsEnabled;
        if (!enabled)
            option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(enabled ? QPalette::Normal : QPalette::Disabled);
    }
    if (index == currentIndex() && (hasFocus() || viewport()->hasFocus()))
        option.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
    itemDelegateForIndex(index)->paint(&painter, option, index);
}

void COrvaList::SetEmptyText(const QString& text)
{
    m_emptyText = text;
    viewport()->update();
}
