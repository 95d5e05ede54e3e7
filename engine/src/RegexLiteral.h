// SPDX-License-Identifier: GPL-3.0-or-later
// RegexLiteral: a run of ASCII characters that every match of a regular expression
// holds, found by reading the expression's text, so that a scan can pass over names
// without that run (a keyword scan, case ignored) before it runs the expression.
//
// Only what is sure is taken: the expression's top level is read as a sequence of atoms;
// a plain or escaped ASCII character continues the run, and a quantifier that allows it
// zero times ('?', '*', "{0,") takes it out again; a group, a class, '.', an anchor or
// a class escape ends the run. The longest run wins. Whatever could change the meaning
// of the text read this way gives no run at all: '|' outside a group (an alternation), a
// group starting "(?" (options such as (?x), look-arounds), \Q, escapes that take
// arguments or stand for a character by number (\x41, \c, \g, \k, \1).
//
// Since the run is looked for ignoring case, it holds as well for an expression matched
// with case: a run found with case is found without it.
//
// Example: "^IMG_\d{4}\.jpg$" gives ".jpg" (runs "IMG_", ".jpg"; the later of equal
// length); "colou?r" gives "colo"; "(jpg|png)$" and "a|b" give nothing.
#pragma once

#include <string>
#include <string_view>

namespace orva::engine
{
std::u16string RequiredLiteral(std::u16string_view expression);
} // namespace orva::engine
