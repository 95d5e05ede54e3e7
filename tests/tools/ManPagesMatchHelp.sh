#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Each tool's manual page documents exactly the options its --help lists: every option
# of --help is in the page, and every option the page sets as a heading is in --help.
#
#   ManPagesMatchHelp.sh MANDIR PROGRAM...
set -euo pipefail
mandir=$1
shift
status=0
# Whether the text on standard input holds `$1` as a whole option.
holds() { grep -qE -- "(^|[^a-z0-9-])$1([^a-z0-9-]|\$)"; }
for program in "$@"; do
  name=$(basename "$program")
  page=$mandir/$name.1
  # The page's text with roff's escaped minus and backslash read as the characters.
  text=$(sed -e 's/\\-/-/g' -e 's/\\e/\\/g' "$page")
  help=$("$program" --help)
  help_options=$(grep -oE -- '(^|[ ,(])--?[a-z0-9][a-z0-9-]*' <<<"$help" | grep -oE -- '--?[a-z0-9-]+' | sort -u)
  page_options=$(grep -E '^\.(B|BI|BR) --?[a-z0-9]' <<<"$text" |
    grep -oE -- '^\.[A-Z]+ --?[a-z0-9-]+' | grep -oE -- '--?[a-z0-9-]+' | sort -u)
  for option in $help_options; do
    if ! holds "$option" <<<"$text"; then
      echo "$page: $option of $name --help is missing" >&2
      status=1
    fi
  done
  for option in $page_options; do
    if ! holds "$option" <<<"$help"; then
      echo "$page: $option is not an option of $name (see --help)" >&2
      status=1
    fi
  done
done
exit $status
