// SPDX-License-Identifier: GPL-3.0-or-later
#include "OrvaList.h"

#include "CellPictureDelegate.h"
#include "EntryActions.h"
#include "ItemIcons.h"
#include "RowText.h"

#include <QHeaderView>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <climits>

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

COrvaList::COrvaList(QWidget* parent) : QTableView(parent)
{
    // A report list: whole rows, several selectable, no grid, no row headers, no editing;
    // the view sorts nothing itself (the header only shows what the engine does); rows
    // drag out. Fixed row heights keep a view of millions of rows as cheap
    // as one of ten. The path column takes whatever width the others leave.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setSortingEnabled(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    // A clickable header flips its indicator itself: section -1 is the engine's order.
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    horizontalHeader()->setSortIndicatorShown(true);
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, &COrvaList::sortChanged);
    // Every new answer repaints the visible rows, mostly with cells painted a keystroke ago.
    setItemDelegate(new CCellPictureDelegate(this));
}

std::optional<COrvaList::Sort> COrvaList::CurrentSort() const
{
    const QHeaderView* header = horizontalHeader();
    const bool descending = header->sortIndicatorOrder() == Qt::DescendingOrder;
    switch (header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1)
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
    QHeaderView* header = horizontalHeader();
    header->restoreState(state);
    if (!header->isSortIndicatorShown())
    {
        header->setSortIndicator(-1, Qt::AscendingOrder);
        header->setSortIndicatorShown(true);
    }
}

void COrvaList::SetEmptyText(const QString& text)
{
    m_emptyText = text;
    viewport()->update();
}

void COrvaList::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (model() == nullptr || model()->rowCount() != 0 || m_emptyText.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     m_emptyText);
}
