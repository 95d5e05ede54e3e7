// SPDX-License-Identifier: GPL-3.0-or-later
// The result list against a table view set up the way the list used to be (hidden row
// header of fixed rows, no grid, whole rows selected): the same pixels and the same
// answers to the keyboard. And a list of more rows than a table view could hold.
#include "OrvaList.h"
#include "CellPictureDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTest>

namespace
{
constexpr int kWidths[] = {200, 300, 80, 160};

void FillRows(QStandardItemModel& model, int count)
{
    const QIcon fileIcon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    for (int row = 0; row < count; ++row)
    {
        QList<QStandardItem*> items;
        items << new QStandardItem(fileIcon, QStringLiteral("报告 %1 résumé.txt").arg(row));
        items << new QStandardItem(QStringLiteral("S:\\docs\\%1").arg(row % 7));
        items << new QStandardItem(QStringLiteral("%1 KB").arg(row * 3));
        items.back()->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        items << new QStandardItem(QStringLiteral("2016-03-04 05:06:07"));
        model.appendRow(items);
    }
}

// What the list was: a table view, configured as the list configured itself.
void SetUpAsTheListWas(QTableView& view, int rowHeight)
{
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setShowGrid(false);
    view.setWordWrap(false);
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(rowHeight);
    view.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view.horizontalHeader()->setHighlightSections(false);
    view.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view.horizontalHeader()->setSortIndicatorShown(true);
    view.setItemDelegate(new CCellPictureDelegate(&view));
}

template <typename View> void Place(View& view, QAbstractItemModel& model)
{
    view.setModel(&model);
    for (int column = 0; column < 4; ++column)
        view.setColumnWidth(column, kWidths[column]);
    view.horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    view.resize(820, 300);
    view.show();
}

QImage Painted(QWidget& view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The view as it looks with the focus.
QImage PaintedFocused(QAbstractItemView& view)
{
    view.setFocus();
    return Painted(view);
}

QList<int> SelectedRows(const QAbstractItemView& view)
{
    QList<int> rows;
    for (const QModelIndex& index : view.selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A model of `count` rows that stores none.
class CCountedRows final : public QAbstractTableModel
{
public:
    explicit CCountedRows(int count) : m_count(count) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_count; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(index.row()) : QVariant();
    }

private:
    int m_count;
};

// `count` rows named "file <row>", but for one "quarterly <row>"; it counts the names
// asked for.
class CNamedRows final : public QAbstractTableModel
{
public:
    CNamedRows(int count, int quarterly) : m_count(count), m_quarterly(quarterly) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_count; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        ++asked;
        return QStringLiteral("%1 %2").arg(index.row() == m_quarterly ? "quarterly" : "file").arg(index.row());
    }
    mutable qint64 asked = 0;

private:
    int m_count;
    int m_quarterly;
};
} // namespace

class OrvaListTest final : public QObject
{
    Q_OBJECT

private slots:
    void sameAsTheTableView();
    void moreRowsThanATableViewHolds();
    void typingLooksOnlyAsFarAsItCanReachAtOnce();
};

// Pixels after a selection, a current cell and a scroll; then every navigation key, each
// giving the same current cell, selection and scroll position in both.
void OrvaListTest::sameAsTheTableView()
{
    QStandardItemModel model;
    FillRows(model, 60);
    // One window, so that each view can have the focus in turn.
    QWidget window;
    auto& list = *new COrvaList(&window);
    auto& table = *new QTableView(&window);
    SetUpAsTheListWas(table, list.RowHeight());
    Place(list, model);
    Place(table, model);
    table.move(0, 320);
    window.resize(840, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(&list), static_cast<QAbstractItemView*>(&table)})
    {
        view->setFocus();
        view->selectionModel()->select(QItemSelection(model.index(2, 0), model.index(4, 3)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        view->setCurrentIndex(model.index(3, 1));
        view->verticalScrollBar()->setValue(1);
    }
    QCOMPARE(PaintedFocused(list), PaintedFocused(table));

    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {Qt::Key_Down, {}},
        {Qt::Key_PageDown, {}},
        {Qt::Key_Down, Qt::ShiftModifier},
        {Qt::Key_PageDown, Qt::ShiftModifier},
        {Qt::Key_Tab, {}},
        {Qt::Key_Right, {}},
        {Qt::Key_Backtab, Qt::ShiftModifier},
        {Qt::Key_End, Qt::ControlModifier},
        {Qt::Key_Tab, {}},
        {Qt::Key_PageUp, {}},
        {Qt::Key_Home, {}},
        {Qt::Key_Up, Qt::ShiftModifier},
        {Qt::Key_Home, Qt::ControlModifier},
        {Qt::Key_Backtab, Qt::ShiftModifier},
        {Qt::Key_End, {}},
        {Qt::Key_Left, {}},
    };
    for (const auto& [key, modifiers] : keys)
    {
        QTest::keyClick(&list, key, modifiers);
        QTest::keyClick(&table, key, modifiers);
        const QString step = QKeySequence(key | modifiers).toString();
        QVERIFY2(list.currentIndex() == table.currentIndex(), qPrintable(step));
        QVERIFY2(SelectedRows(list) == SelectedRows(table), qPrintable(step));
        QVERIFY2(list.verticalScrollBar()->value() == table.verticalScrollBar()->value(), qPrintable(step));
    }
    QCOMPARE(PaintedFocused(list), PaintedFocused(table));

    // A click, then a shift-click further down: the rows between.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(&list), static_cast<QAbstractItemView*>(&table)})
    {
        const QPoint first =
            view->visualRect(model.index(view->verticalScrollBar()->value() + 1, 0)).center();
        const QPoint last = view->visualRect(model.index(view->verticalScrollBar()->value() + 5, 2)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, last);
    }
    QCOMPARE(SelectedRows(list).size(), 5);
    QCOMPARE(SelectedRows(list), SelectedRows(table));
    QCOMPARE(PaintedFocused(list), PaintedFocused(table));
}

// A count a table view would keep hundreds of megabytes of row records for: the last row
// is reached, shown, hit by the mouse and selected like any other.
void OrvaListTest::moreRowsThanATableViewHolds()
{
    constexpr int kRows = 50'000'000;
    CCountedRows model(kRows);
    COrvaList list(nullptr);
    Place(list, model);
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(list.currentIndex().row(), kRows - 1);
    const QRect last = list.visualRect(list.currentIndex());
    QVERIFY(list.viewport()->rect().contains(last));
    QCOMPARE(list.verticalScrollBar()->maximum(), kRows - list.viewport()->height() / list.RowHeight());
    QCOMPARE(list.indexAt(last.center()), list.currentIndex());

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, last.center() - QPoint(0, list.RowHeight()));
    QCOMPARE(SelectedRows(list), QList<int>{kRows - 2});
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(list.selectionModel()->isRowSelected(0, {}));
    QVERIFY(list.selectionModel()->isRowSelected(kRows - 1, {}));
    QVERIFY(!Painted(list).isNull());
}

// Typed letters find the next row starting with them, as in a table view; a letter no
// row within reach starts with gives up there instead of asking for every row of a huge
// list (each is an engine call in the program).
void OrvaListTest::typingLooksOnlyAsFarAsItCanReachAtOnce()
{
    constexpr int kRows = 50'000'000;
    CNamedRows model(kRows, 7);
    COrvaList list(nullptr);
    Place(list, model);
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setFocus();
    list.setCurrentIndex(model.index(2, 0));

    QTest::keyClicks(&list, QStringLiteral("QUA"));
    QCOMPARE(list.currentIndex().row(), 7);
    QCOMPARE(SelectedRows(list), QList<int>{7});
    // A new search starts below the current row; the same letter again steps on.
    QTest::keyClicks(&list, QStringLiteral("f"), {}, QApplication::keyboardInputInterval() + 50);
    QCOMPARE(list.currentIndex().row(), 8);
    QTest::keyClicks(&list, QStringLiteral("f"));
    QCOMPARE(list.currentIndex().row(), 9);

    model.asked = 0;
    QTest::keyClicks(&list, QStringLiteral("z"), {}, QApplication::keyboardInputInterval() + 50);
    QCOMPARE(list.currentIndex().row(), 9);
    QVERIFY2(model.asked <= COrvaList::kTypeAheadRows + 64, qPrintable(QString::number(model.asked)));
}

QTEST_MAIN(OrvaListTest)
#include "OrvaListTest.moc"
