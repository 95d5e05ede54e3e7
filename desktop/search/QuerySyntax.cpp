// SPDX-License-Identifier: GPL-3.0-or-later
#include "QuerySyntax.h"

#include "SystemFilesSetting.h"
#include "orva/OrvaService.h"

#include <QCoreApplication>
#include <algorithm>
#include <QSettings>

namespace
{
// The QSettings key of the plain-matching preference. A key that was never written reads as false
// (see PlainKeywordSetting), so the search language is on by default.
const char kPlainKeywordKey[] = "search/plainKeyword";

// Every text of this file is translated under the one context "QuerySyntax", whatever function
// asks for it.
QString Tr(const char* source) { return QCoreApplication::translate("QuerySyntax", source); }

// The phrase that follows the character position in QueryErrorText. None, and any code the switch
// does not list, falls through to the generic text after it.
QString What(QueryErrorCode code)
{
    switch (code)
    {
    case QueryErrorCode::UnclosedQuote:
        return Tr("引号没有配对");
    case QueryErrorCode::UnclosedParenthesis:
        return Tr("括号没有闭合");
    case QueryErrorCode::UnexpectedParenthesis:
        return Tr("多了一个右括号");
    case QueryErrorCode::MissingTerm:
        return Tr("缺少搜索词");
    case QueryErrorCode::UnknownFilter:
        return Tr("没有这个筛选条件（可用 ext: file: folder: size: dm: case: regex:，含冒号的文字请加引号）");
    case QueryErrorCode::MissingValue:
        return Tr("筛选条件缺少取值");
    case QueryErrorCode::BadRegex:
        return Tr("正则表达式有误");
    case QueryErrorCode::BadSize:
        return Tr("大小写法有误（如 100、10kb、>1.5mb、1kb..5mb、1kb..）");
    case QueryErrorCode::BadDate:
        return Tr("日期写法有误（如 2024、2024-06、>=2024-06-01、2023..2024-03、2024..、today、lastweek）");
    case QueryErrorCode::NestedTooDeep:
        return Tr("括号、! 或筛选条件嵌套过深");
    case QueryErrorCode::RegexTooComplex:
        return Tr("正则表达式回溯过多，请简化");
    case QueryErrorCode::None:
        break;
    }
    return Tr("搜索语法有误");
}
} // namespace

QString QueryPlaceholderText()
{
    return Tr("输入名称搜索，如 报告 2024 ext:pdf、*.jpg !thumb、docs\\2024");
}

QString QuerySyntaxHelp()
{
    return Tr("搜索语法（不区分大小写）：\n"
              "报告 2024\t空格分隔的词都要出现，顺序不限\n"
              "\"年度 报告\"\t引号内的空格和符号照原样匹配\n"
              "jpg|png\t任一个即可\n"
              "!thumb\t排除\n"
              "(jpg|png) !thumb\t括号分组\n"
              "*.pdf  IMG_????.jpg\t通配符匹配整个名称\n"
              "docs\\2024\t含 \\ 或 / 时匹配完整路径\n"
              "ext:pdf;docx\t按扩展名\n"
              "file:  folder:\t只要文件 / 只要文件夹\n"
              "size:>10mb  size:1kb..5mb  size:1kb..\t按文件大小（kb mb gb 按 1024 计，文件夹不计；"
              "1kb.. 为不小于，..5mb 为不大于）\n"
              "dm:2024-06  dm:>=2024-06-01  dm:2024..\t按修改日期（本地时间）\n"
              "dm:today  dm:yesterday  dm:thisweek  dm:lastweek\t今天、昨天、本周、上周（每周从周一开始）\n"
              "dm:thismonth  dm:lastmonth  dm:thisyear  dm:lastyear\t本月、上月、今年、去年\n"
              "case:README\t区分大小写\n"
              "regex:^IMG_\\d{4}\\.jpg$\t正则表达式\n"
              "右键单击此框可改为按原样匹配。");
}

QString QueryErrorText(const QueryError& error, const QString& query)
{
    // Characters, not UTF-16 units: a character beyond the BMP counts once.
    const QString before = query.left(static_cast<qsizetype>(error.position));
    // error.position is used as a count of UTF-16 units. Each low surrogate in the prefix is
    // subtracted so that a surrogate pair counts once. Example: for "a😀b" at position 3, the
    // prefix "a😀" is 3 units with 1 low surrogate, so column is 2 and the text says character 3,
    // the 'b'.
    const qsizetype column = before.size() - std::count_if(before.begin(), before.end(),
                                                           [](QChar c) { return c.isLowSurrogate(); });
    QString text = Tr("无法搜索：第 %1 个字符处%2").arg(column + 1).arg(What(error.code));
    // The engine's detail is appended in parentheses only when it has one.
    if (!error.detail.empty())
        text += Tr("（%1）").arg(QString::fromStdU16String(error.detail));
    return text;
}

int QueryFlagFromSettings()
{
    // Plain matching leaves out _QUERY_LANGUAGE, and hiding system files adds _QUERY_HIDE_SYSTEM.
    // With plain matching on and hiding off, the flag is 0.
    return (PlainKeywordSetting() ? 0 : _QUERY_LANGUAGE) | (HideSystemFilesSetting() ? _QUERY_HIDE_SYSTEM : 0);
}

// Read from QSettings on every call, with no copy kept, so a toggle takes effect at the next
// query.
bool PlainKeywordSetting() { return QSettings().value(QLatin1String(kPlainKeywordKey), false).toBool(); }

void SetPlainKeywordSetting(bool plain) { QSettings().setValue(QLatin1String(kPlainKeywordKey), plain); }
