// SPDX-License-Identifier: GPL-3.0-or-later
#include "RowText.h"

#include "platform/Time.h"

QString FormatSizeText(LONGLONG size, bool isFolder)
{
    if (isFolder)
        return {};
    // Example: 1024 bytes gives "1 KB", 1025 gives 1025/1024 = 1 KB, and 3000 gives 2 KB. The cast
    // is reached only for sizes above 1024, which are positive.
    if (size > 1024)
        return QStringLiteral("%1 KB").arg(static_cast<ULONGLONG>(size) / 1024);
    return QStringLiteral("1 KB");
}

QString FormatDateText(const FILETIME& lastWriteTime)
{
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    // A null time zone converts with the system's current time zone. If either conversion fails,
    // the column stays empty rather than showing a wrong date.
    if (!FileTimeToSystemTime(&lastWriteTime, &universal) ||
        !SystemTimeToTzSpecificLocalTime(/*timeZone=*/nullptr, &universal, &local))
        return {};
    return QString::asprintf("%d-%02d-%02d %02d:%02d:%02d", local.wYear, local.wMonth, local.wDay,
                             local.wHour, local.wMinute, local.wSecond);
}

QString JoinEntryPath(const CResultRow& row)
{
    return QString::fromStdU16String(row.FullPath());
}

// Only the units A to Z fold to lower case. Every other character, accented letters included,
// compares as it is.
static QChar FoldAsciiLetter(QChar c)
{
    const char16_t unit = c.unicode();
    return unit >= u'A' && unit <= u'Z' ? QChar(unit - u'A' + u'a') : c;
}

bool KeywordsDiffer(const QString& left, const QString& right)
{
    // Folding maps one unit to one unit, so texts of different lengths always differ.
    if (left.size() != right.size())
        return true;
    // Under case: the letter case is part of the query.
    const QLatin1String caseFilter("case:");
    // The substring "case:" in either text, in any letter case, makes the comparison exact. So
    // "readme" and "README" are the same keyword, while "case:a" and "case:A" differ.
    if (left.contains(caseFilter, Qt::CaseInsensitive) || right.contains(caseFilter, Qt::CaseInsensitive))
        return left != right;
    for (qsizetype i = 0; i < left.size(); ++i)
        if (FoldAsciiLetter(left[i]) != FoldAsciiLetter(right[i]))
            return true;
    return false;
}
