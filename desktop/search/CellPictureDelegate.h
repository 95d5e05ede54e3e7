// SPDX-License-Identifier: GPL-3.0-or-later
// CCellPictureDelegate: the result list's delegate. It paints a cell exactly as Qt's
// styled delegate does, and keeps the picture of each cell it painted, so that a cell
// that looks the same as one painted lately is copied instead of being drawn again.
//
// Why: a new answer repaints every visible row, and drawing a cell's text (shaping it,
// eliding it, rasterising its glyphs) costs far more than fetching the row. While the
// user types, the rows on screen are mostly rows seen a keystroke ago (a narrower answer
// keeps many of the first matches; the same folders, dates and sizes recur), and the
// empty keyword shows the same first rows every time.
//
// A picture is found by everything the style draws a cell from: its text, icon, size,
// state (selected, focused, active), alignment, font, palette, elision and direction.
// It is drawn over the list's own background colour, which is what lies under a cell
// when the view paints it, so the copy gives the same pixels as drawing in place. A
// cell with a background brush of its own or a check box, and the cell with the focus
// frame or under the mouse, are drawn in place, uncached.
//
// Only a list painted at whole pixels into an image (the raster backing store at a
// device pixel ratio of 1) is cached; anything else is drawn in place. The pictures are
// kept by recency within a budget of bytes (kPictureBudget in the source).
#pragma once

#include <QCache>
#include <QImage>
#include <QStyledItemDelegate>

class CCellPictureDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CCellPictureDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Pictures kept now; for tests.
    int PictureCount() const { return m_pictures.count(); }

    // What a picture is found by: everything the style draws the cell from.
    struct CCellKey
    {
        QString text;
        QString font;
        qint64 icon = 0;
        qint64 palette = 0;
        QSize size;
        QSize decorationSize;
        int state = 0;
        int features = 0;
        int alignment = 0;
        int decorationAlignment = 0;
        int decorationPosition = 0;
        int elideMode = 0;
        int direction = 0;
        int itemPosition = 0;
        bool showDecorationSelected = false;
        int format = 0;

        bool operator==(const CCellKey&) const = default;
    };

private:
    mutable QCache<CCellKey, QImage> m_pictures;
};

size_t qHash(const CCellPictureDelegate::CCellKey& key, size_t seed = 0);
