// SPDX-License-Identifier: GPL-3.0-or-later
#include "CellPictureDelegate.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QStyle>

#include <cmath>
#include <memory>
#include <optional>

namespace
{
// About four screens of a full-width list.
constexpr qsizetype kPictureBudget = 8 * 1024 * 1024;

// The colour the view fills its viewport with before it paints the cells; none when it
// is not one solid, opaque colour.
std::optional<QColor> ListBackground(const QWidget* view)
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(view);
    if (area == nullptr || !area->viewport()->autoFillBackground())
        return std::nullopt;
    const QBrush brush = area->viewport()->palette().brush(area->viewport()->backgroundRole());
    if (brush.style() != Qt::SolidPattern || !brush.isOpaque())
        return std::nullopt;
    return brush.color();
}

// The image the painter draws into, when it draws into one without scaling, at whole
// pixels; else null.
const QImage* PlainTarget(const QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image || device->devicePixelRatio() != 1)
        return nullptr;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || std::floor(transform.dx()) != transform.dx() ||
        std::floor(transform.dy()) != transform.dy())
        return nullptr;
    return static_cast<const QImage*>(device);
}

QStyle* StyleOf(const QWidget* view)
{
    return view != nullptr ? view->style() : QApplication::style();
}

qsizetype PictureBytes(const QStyleOptionViewItem& cell)
{
    return qsizetype{cell.rect.width()} * cell.rect.height() * 4;
}

// Whether the cell is drawn the same wherever it is drawn, from what its key holds. The
// focus frame and the hover are drawn in place: one cell at a time has them, and styles
// draw them with gradients, whose colours depend on where they are drawn.
bool Cacheable(const QStyleOptionViewItem& cell)
{
    const QStyle::State inPlace = QStyle::State_HasFocus | QStyle::State_MouseOver;
    return !(cell.state & inPlace) && cell.backgroundBrush.style() == Qt::NoBrush &&
           !(cell.features & QStyleOptionViewItem::HasCheckIndicator) && !cell.rect.isEmpty() &&
           PictureBytes(cell) <= kPictureBudget;
}

CCellPictureDelegate::CCellKey KeyOf(const QStyleOptionViewItem& cell, QImage::Format format)
{
    CCellPictureDelegate::CCellKey key;
    key.text = cell.text;
    key.font = cell.font.key();
    key.icon = cell.icon.isNull() ? 0 : cell.icon.cacheKey();
    key.palette = cell.palette.cacheKey();
    key.size = cell.rect.size();
    key.decorationSize = cell.decorationSize;
    key.state = static_cast<int>(cell.state);
    key.features = static_cast<int>(cell.features);
    key.alignment = static_cast<int>(cell.displayAlignment);
    key.decorationAlignment = static_cast<int>(cell.decorationAlignment);
    key.decorationPosition = cell.decorationPosition;
    key.elideMode = cell.textElideMode;
    key.direction = cell.direction;
    key.itemPosition = cell.viewItemPosition;
    key.showDecorationSelected = cell.showDecorationSelected;
    key.format = format;
    return key;
}
// The cell as the style draws it, over `background`, in an image of `format`, with the
// state of `painter` and the resolution of its device.
QImage DrawCell(const QStyleOptionViewItem& option, const QPainter& painter, const QColor& background,
                QImage::Format format)
{
    QImage picture(option.rect.size(), format);
    // Fonts are sized for the device: the picture takes the resolution of the one the
    // list is painted on.
    const QPaintDevice* device = painter.device();
    picture.setDotsPerMeterX(qRound(device->logicalDpiX() / 0.0254));
    picture.setDotsPerMeterY(qRound(device->logicalDpiY() / 0.0254));
    picture.fill(background);

    QPainter cellPainter(&picture);
    cellPainter.setRenderHints(painter.renderHints());
    cellPainter.setFont(painter.font());
    cellPainter.setPen(painter.pen());
    cellPainter.setBrush(painter.brush());
    cellPainter.setLayoutDirection(painter.layoutDirection());
    QStyleOptionViewItem local = option;
    local.rect.moveTo(0, 0);
    StyleOf(option.widget)->drawControl(QStyle::CE_ItemViewItem, &local, &cellPainter, option.widget);
    return picture;
}
} // namespace

size_t qHash(const CCellPictureDelegate::CCellKey& key, size_t seed)
{
    return qHashMulti(seed, key.text, key.font, key.icon, key.palette, key.size.width(), key.size.height(),
                      key.state, key.features, key.alignment, key.decorationSize.width(),
                      key.decorationSize.height(), key.decorationAlignment, key.decorationPosition,
                      key.elideMode, key.direction, key.itemPosition, key.showDecorationSelected, key.format);
}

CCellPictureDelegate::CCellPictureDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    m_pictures.setMaxCost(kPictureBudget);
}

void CCellPictureDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const std::optional<QColor> background = ListBackground(cell.widget);
    const QImage* target = PlainTarget(*painter);
    if (!background || target == nullptr || !Cacheable(cell))
    {
        StyleOf(cell.widget)->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
        return;
    }
    const CCellKey key = KeyOf(cell, target->format());
    if (const QImage* picture = m_pictures.object(key))
    {
        painter->drawImage(cell.rect.topLeft(), *picture);
        return;
    }
    auto picture = std::make_unique<QImage>(DrawCell(cell, *painter, *background, target->format()));
    painter->drawImage(cell.rect.topLeft(), *picture);
    m_pictures.insert(key, picture.release(), PictureBytes(cell));
}
