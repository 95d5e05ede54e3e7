// SPDX-License-Identifier: GPL-3.0-or-later
// The search language as the search page presents it: the keyword box's placeholder
// and help, the status text of a refused query, and the preference that turns the
// language off (plain matching: the keyword is one substring of the name, as typed).
// The preference lives in QSettings ("search/plainKeyword"), not in OrvaDesktop.ini.
#pragma once

#include "orva/QueryError.h"

#include <QString>

// The placeholder of the keyword box: a hint of the syntax.
QString QueryPlaceholderText();
// The keyword box's tooltip: every operator with an example.
QString QuerySyntaxHelp();
// The status text of a refused query of `query`: what is wrong, and at which character
// (counted from 1).
QString QueryErrorText(const QueryError& error, const QString& query);

// The flag the page queries with: the language unless plain matching is set, and the
// system entries left out when 隐藏系统文件 is set (SystemFilesSetting.h).
int QueryFlagFromSettings();
bool PlainKeywordSetting();
void SetPlainKeywordSetting(bool plain);
