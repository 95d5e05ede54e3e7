// SPDX-License-Identifier: GPL-3.0-or-later
// The result list's delegate paints every cell with the same pixels as Qt's own styled
// delegate, whether the cell is drawn afresh or copied from a kept picture.
#include "CellPictureDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

namespace
{
// A table like the result list: name with icon, path, right-aligned size, date; short,
// elided and Chinese texts, a folder row without a size.
void FillRows(QStandardItemModel& model)
{
    const QIcon fileIcon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    const QIcon folderIcon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    const struct
    {
        const char16_t* name;
        const char16_t* path;
        const char16_t* size;
        bool folder;
    } rows[] = {
        {u"readme.txt", u"S:\\docs", u"1 KB", false},
        {u"报告-2016 年度总结（最终版）.docx", u"S:\\工作\\报告", u"2048 KB", false},
        {u"a very long file name that cannot fit into the name column at all.pdf",
         u"S:\\projects\\2016\\presentations\\customers\\north\\archive\\older\\even older\\and more",
         u"12 KB", false},
        {u"résumé-2016", u"S:", u"", true},
        {u"", u"", u"1 KB", false},
    };
    for (const auto& row : rows)
    {
        QList<QStandardItem*> items;
        items << new QStandardItem(row.folder ? folderIcon : fileIcon, QString::fromUtf16(row.name));
        items << new QStandardItem(QString::fromUtf16(row.path));
        items << new QStandardItem(QString::fromUtf16(row.size));
        items.back()->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        items << new QStandardItem(QStringLiteral("2016-03-04 05:06:07"));
        model.appendRow(items);
    }
}

QImage Painted(QTableView& view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
} // namespace

class CellPictureDelegateTest final : public QObject
{
    Q_OBJECT

private slots:
    void samePixelsAsTheStyledDelegate();
};

void CellPictureDelegateTest::samePixelsAsTheStyledDelegate()
{
    QStandardItemModel model;
    FillRows(model);
    QTableView view;
    view.setModel(&model);
    view.setShowGrid(false);
    view.setWordWrap(false);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.verticalHeader()->hide();
    for (int column = 0; column < 4; ++column)
        view.setColumnWidth(column, QList<int>{200, 300, 80, 160}[column]);
    view.resize(800, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // A selected row and the current cell (focus) beside plain ones.
    view.selectRow(1);
    view.setCurrentIndex(model.index(2, 1));
    view.setFocus();

    QStyledItemDelegate styled;
    view.setItemDelegate(&styled);
    const QImage expected = Painted(view);

    CCellPictureDelegate pictures(nullptr);
    view.setItemDelegate(&pictures);
    const QImage drawn = Painted(view);
    // The cells went through the pictures, not around them (alike cells share one), and
    // the second time every one was copied.
    const int kept = pictures.PictureCount();
    QVERIFY(kept >= 12);
    const QImage copied = Painted(view);
    QCOMPARE(pictures.PictureCount(), kept);
    QCOMPARE(drawn, expected);
    QCOMPARE(copied, expected);

    // Another state of a cell is another picture: the selection moved.
    view.selectRow(3);
    view.setItemDelegate(&styled);
    const QImage movedExpected = Painted(view);
    view.setItemDelegate(&pictures);
    QCOMPARE(Painted(view), movedExpected);
    QVERIFY(movedExpected != expected);
}

QTEST_MAIN(CellPictureDelegateTest)
#include "CellPictureDelegateTest.moc"
