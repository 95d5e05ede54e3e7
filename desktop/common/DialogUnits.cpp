// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogUnits.h"

#include <QFontMetrics>
#include <QStringList>

namespace
{
// Multiplies and divides with rounding to the nearest integer, as MulDiv does.
int MulDiv(int value, int numerator, int denominator)
{
    // The product is widened to long long so value times numerator cannot overflow int. Halves
    // round away from zero: MulDiv(117, 16, 8) gives (1872 + 4) / 8 = 234, and MulDiv(-3, 7, 4)
    // gives (-21 - 2) / 4 = -5.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

QFont DialogFont(const QStringList& families)
{
    QFont font;
    font.setFamilies(families);
    // The point size is 9; the families are tried in order as fallbacks.
    font.setPointSize(9);
    return font;
}
} // namespace

QSize DialogBaseUnits(const QFont& dialogFont)
{
    const QFontMetrics metrics(dialogFont);
    // For example, if the 52 letters measure 364 px, then 364 / 26 = 14 and (14 + 1) / 2 = 7, the
    // base width.
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The width of the 52 letters divided by 26, halved with rounding.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnitsToPixels(const QRect& dialogUnits, const QSize& baseUnits)
{
    // The right and bottom edges are converted from x + width and y + height, not from the size,
    // so rectangles that meet in dialog units also meet in pixels. With base units 7x16, x 7
    // becomes 12 and the edge 555 becomes 971, giving a width of 959.
    const int left = MulDiv(dialogUnits.x(), baseUnits.width(), 4);
    const int top = MulDiv(dialogUnits.y(), baseUnits.height(), 8);
    const int right = MulDiv(dialogUnits.x() + dialogUnits.width(), baseUnits.width(), 4);
    const int bottom = MulDiv(dialogUnits.y() + dialogUnits.height(), baseUnits.height(), 8);
    return {left, top, right - left, bottom - top};
}

QSize DialogUnitsToPixels(const QSize& dialogUnits, const QSize& baseUnits)
{
    return {MulDiv(dialogUnits.width(), baseUnits.width(), 4),
            MulDiv(dialogUnits.height(), baseUnits.height(), 8)};
}

QFont ShellDialogFont()
{
    return DialogFont({QStringLiteral("MS Shell Dlg"), QStringLiteral("Noto Sans"),
                       QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
}

QFont SongDialogFont()
{
    return DialogFont({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                       QStringLiteral("Noto Sans CJK SC")});
}
