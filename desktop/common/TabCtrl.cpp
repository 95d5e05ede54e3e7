// SPDX-License-Identifier: GPL-3.0-or-later
#include "TabCtrl.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

CTabCtrl::CTabCtrl(QWidget* parent) : QWidget(parent), m_bar(new QTabBar(this))
{
    // The bar's own base line is off because paintEvent draws the pane frame under the items.
    m_bar->setDrawBase(false);
    m_bar->setExpanding(false);
    // The 2 px offset matches the 4 px that resizeEvent keeps free, 2 px on each side.
    m_bar->move(2, 0);
    connect(m_bar, &QTabBar::currentChanged, this,
            [this]
            {
                // While InsertItem or SetCurSel is changing the bar, m_selecting is set, so only a
                // user's change raises SelChange.
                if (!m_selecting)
                    emit SelChange();
            });
}

int CTabCtrl::InsertItem(int index, const QString& text)
{
    // The first item becomes the selection; that is no user's choice.
    m_selecting = true;
    // Inserting into an empty bar makes the new item current and fires currentChanged. The guard
    // keeps that from counting as a user's choice.
    const int inserted = m_bar->insertTab(index, text);
    m_selecting = false;
    // The bar is resized after each insertion so that every item fits.
    m_bar->resize(m_bar->sizeHint());
    return inserted;
}

int CTabCtrl::GetItemCount() const
{
    return m_bar->count();
}

int CTabCtrl::GetCurSel() const
{
    return m_bar->currentIndex();
}

int CTabCtrl::SetCurSel(int index)
{
    const int previous = m_bar->currentIndex();
    // An out-of-range index returns -1 and leaves the selection as it was.
    if (index < 0 || index >= m_bar->count())
        return -1;
    m_selecting = true;
    m_bar->setCurrentIndex(index);
    m_selecting = false;
    return previous;
}

QRect CTabCtrl::GetItemRect(int index) const
{
    const QRect item = m_bar->tabRect(index);
    // The rectangle is moved from the bar's coordinates to the control's. An invalid index gives
    // an invalid rectangle, which is returned as an empty QRect.
    return item.isValid() ? item.translated(m_bar->pos()) : QRect();
}

QString CTabCtrl::GetItemText(int index) const
{
    return m_bar->tabText(index);
}

void CTabCtrl::NotifySelChange()
{
    emit SelChange();
}

void CTabCtrl::paintEvent(QPaintEvent*)
{
    // The pane below the items, drawn as the style draws a tab widget's frame.
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarSize = m_bar->size();
    frame.tabBarRect = m_bar->geometry();
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    // The pane starts under the bar, raised by the style's overlap, so the items and the pane join
    // without a gap.
    frame.rect = rect().adjusted(0, m_bar->height() - overlap, 0, 0);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

void CTabCtrl::resizeEvent(QResizeEvent*)
{
    // The bar's width is capped at the control's width less 4 px and never goes below 0. For
    // example, a 300 px hint in a 200 px control gives 196 px.
    m_bar->resize(qMin(m_bar->sizeHint().width(), qMax(0, width() - 4)), m_bar->sizeHint().height());
}
