// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchOptions.h"

#include <charconv>

namespace orva::search
{
namespace
{
// One row of kOptions. A null `value` marks a flag set through `flag`, and a row with a value
// stores through `text`. The exceptions are --volume and --limit, which have neither member and
// are handled by name in Store.
struct Option
{
    const char* name;
    const char* shortName; // null when there is none
    const char* value; // null for a flag
    const char* help;
    std::string SearchOptions::*text;
    bool SearchOptions::*flag;
};

// The order here is the order of the help text. Find returns the first row whose long or short
// name equals the word.
const Option kOptions[] = {
    {"--volume", nullptr, "VOLUME",
     "index VOLUME: a drive letter (E:), a volume name (\\\\?\\Volume{...}\\) or an NTFS image\n"
     "      file (IMAGE:N for partition N of a disk image), attached under a free drive letter\n"
     "      while the search runs unless it has one already; repeat for more",
     nullptr, nullptr},
    {"--settings", nullptr, "FILE", "index the volumes listed in FILE (default: OrvaDesktop.ini in the current\n"
                           "      directory, used when no --volume is given)",
     &SearchOptions::settings, nullptr},
    {"--count", nullptr, nullptr, "print only the number of matching entries", nullptr, &SearchOptions::count},
    {"--long", nullptr, nullptr, "print size and last-write time (local) before each path", nullptr,
     &SearchOptions::longFormat},
    {"--json", nullptr, nullptr, "print one JSON object a line: path, name, folder, size, modified (UTC)", nullptr,
     &SearchOptions::json},
    {"--limit", nullptr, "N", "print at most N entries", nullptr, nullptr},
    {"--sort", nullptr, "KEY",
     "order the entries by name, path (the folder, then the name), size or date (last\n"
     "      write); -size for descending. Folders stay first",
     &SearchOptions::sort, nullptr},
    {"--quiet", nullptr, nullptr, "no progress line on standard error", nullptr, &SearchOptions::quiet},
    {"--plain", nullptr, nullptr,
     "take the keyword as one substring of the name, spaces and operators included\n"
     "      (no search language)",
     nullptr, &SearchOptions::plain},
    {"--hide-system", nullptr, nullptr,
     "leave out NTFS's own entries: $MFT and the other metadata files of the root, the\n"
     "      root's own entry \".\" and $Extend with everything in it",
     nullptr, &SearchOptions::hideSystem},
    {"--null", "-0", nullptr, "end each path with a NUL instead of a line end (for xargs -0)", nullptr,
     &SearchOptions::null},
    {"--watch", nullptr, nullptr,
     "print the matches, then \"+ PATH\" and \"- PATH\" lines for entries that start or stop\n"
     "      matching as the volumes indexed change (those with MonitorChanges=1 in a settings\n"
     "      file, every one named), until interrupted (Ctrl+C); standard error says how each\n"
     "      volume is watched",
     nullptr, &SearchOptions::watch},
    {"--posix-paths", nullptr, nullptr,
     "print the entries of a volume Linux has mounted under its mount point\n"
     "      (/media/win/Users/...), for other programs; other volumes keep E:\\...",
     nullptr, &SearchOptions::posixPaths},
    {"--help", nullptr, nullptr, "show this help", nullptr, &SearchOptions::help},
    {"--version", nullptr, nullptr, "show the version", nullptr, &SearchOptions::version},
};

// HelpText appends this after the option list and before the exit-status lines.
const char kLanguageHelp[] =
    "\nQuery language (letter case is ignored unless case: says otherwise):\n"
    "  report 2024        every word, in any order: finds \"2024 Annual Report.pdf\"\n"
    "  \"annual report\"    quotes keep spaces (and | ! ( ) * ?) in one term\n"
    "  jpg|png            either; binds tighter than the space: report 2024|2025\n"
    "  !thumb             not\n"
    "  (jpg|png) !thumb   parentheses group\n"
    "  *.pdf  IMG_????.*  * and ? make a wildcard over the whole name\n"
    "  docs\\2024          a term with \\ or / matches the full path (E:\\docs\\2024\\a.pdf)\n"
    "  ext:pdf;docx       names with one of these extensions\n"
    "  file:  folder:     files only, folders only (folder:docs: folders named like docs)\n"
    "  size:>10mb         files by size: size:100 (bytes), >=1kb, <1.5mb, 1kb..5mb, 0,\n"
    "                     1kb.. (at least), ..5mb (at most); b kb mb gb tb count 1024\n"
    "                     (1kb = 1024 bytes); folders have no size\n"
    "  dm:2024-06         by date modified, in local time: dm:2024, >=2024-06-01, <2024,\n"
    "                     2023..2024-03 (both included), 2024.., ..2024-03, today\n"
    "                     yesterday thisweek lastweek thismonth lastmonth thisyear\n"
    "                     lastyear (weeks begin on Monday)\n"
    "  case:README        the term that follows, with letter case\n"
    "  regex:^IMG_\\d{4}\\.jpg$   a Perl-compatible regular expression on the name\n"
    "A malformed query is refused with what is wrong and where (exit status 2).\n";

// Returns null for a word that is not an option; ParseOptions then keeps single-dash words as
// query text and reports "--" words as unknown.
const Option* Find(const std::string& word)
{
    for (const Option& option : kOptions)
    {
        if (word == option.name || (option.shortName != nullptr && word == option.shortName))
            return &option;
    }
    return nullptr;
}

bool Store(SearchOptions& options, const Option& option, const std::string& value, std::string* error)
{
    // Three routes: rows with a `text` member store the value as it is, --volume appends so it can
    // repeat, and the only other row with a value, --limit, is parsed as a number.
    if (option.text != nullptr)
        options.*option.text = value;
    else if (std::string(option.name) == "--volume")
        options.volumes.push_back(value);
    else
    {
        // The whole value must be decimal digits: "10x" stops at the 'x' and "-1" fails at once,
        // while "0" is taken as a limit of zero.
        std::uint64_t limit = 0;
        const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), limit);
        if (failure != std::errc() || end != value.data() + value.size())
        {
            *error = "--limit " + value + ": not a number";
            return false;
        }
        options.limit = limit;
    }
    return true;
}
} // namespace

// Reads all words in one pass, then checks combinations of options; the first problem found sets
// `error`.
std::optional<SearchOptions> ParseOptions(int argc, char** argv, std::string* error)
{
    SearchOptions options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i];
        // A word counts as an option when it begins with "--" or is a known short name like "-0";
        // other dash words such as "-x" or "-" stay query text.
        const bool isOption = word.size() >= 2 && word[0] == '-' && (word[1] == '-' || Find(word) != nullptr);
        // After "--", every word is query text, even "--count".
        if (optionsEnded || !isOption)
        {
            positional.push_back(word);
            continue;
        }
        // The "--" itself is consumed and is not added to the query.
        if (word == "--")
        {
            optionsEnded = true;
            continue;
        }
        const Option* option = Find(word);
        if (option == nullptr)
        {
            *error = "unknown option " + word + " (see --help)";
            return std::nullopt;
        }
        if (option->value == nullptr)
        {
            // Every row without a value names a `flag` member; a repeated flag simply stays true.
            options.*option->flag = true;
            continue;
        }
        if (i + 1 >= argc)
        {
            *error = word + " needs " + option->value;
            return std::nullopt;
        }
        // argv[++i] consumes the value word even if it starts with '-'.
        if (!Store(options, *option, argv[++i], error))
            return std::nullopt;
    }
    // Joins the query words in order with single spaces, so the arguments "annual" and "report"
    // give "annual report".
    for (const std::string& word : positional)
        options.keyword += (options.keyword.empty() ? "" : " ") + word;
    // options.limit counts here as soon as it holds any value, so even --limit 0 conflicts with
    // --watch.
    if (options.watch && (options.count || options.json || options.limit))
    {
        *error = "--watch goes with neither --count, --json nor --limit";
        return std::nullopt;
    }
    ResultOrder order;
    bool descending = false;
    // The key is parsed here only to refuse a bad one early; options.sort keeps the text.
    if (!options.sort.empty() && !ParseSortKey(options.sort, &order, &descending))
    {
        *error = "--sort " + options.sort + ": use name, path, size or date (- in front: descending)";
        return std::nullopt;
    }
    if (options.count && options.json)
    {
        *error = "--count and --json do not go together";
        return std::nullopt;
    }
    return options;
}

// With no options the result is just _QUERY_LANGUAGE; --plain drops it and --hide-system adds
// _QUERY_HIDE_SYSTEM.
int QueryFlag(const SearchOptions& options)
{
    return (options.plain ? 0 : _QUERY_LANGUAGE) | (options.hideSystem ? _QUERY_HIDE_SYSTEM : 0);
}

// `descending` is written even when the key is refused, while `order` is set only on success.
// "-size" gives Size and descending; "-" alone leaves an empty column and fails.
bool ParseSortKey(const std::string& key, ResultOrder* order, bool* descending)
{
    *descending = !key.empty() && key[0] == '-';
    const std::string column = *descending ? key.substr(1) : key;
    const std::pair<const char*, ResultOrder> columns[] = {{"name", ResultOrder::Name},
                                                           {"path", ResultOrder::Path},
                                                           {"size", ResultOrder::Size},
                                                           {"date", ResultOrder::LastWriteTime}};
    for (const auto& [name, value] : columns)
    {
        if (column == name)
        {
            *order = value;
            return true;
        }
    }
    return false;
}

// The option lines are built from kOptions, so a new row appears here with its short name, value
// placeholder and help.
std::string HelpText()
{
    std::string text = "Usage: orva-search [options] [QUERY...]\n\n"
                       "Indexes NTFS volumes and prints every file and folder that QUERY finds (all\n"
                       "entries without one): folders first, one full path a line. Several arguments\n"
                       "are one query, joined by spaces.\n\nOptions:\n";
    for (const Option& option : kOptions)
    {
        text += "  ";
        if (option.shortName != nullptr)
            text += std::string(option.shortName) + ", ";
        text += option.name;
        if (option.value != nullptr)
            text += std::string(" ") + option.value;
        text += std::string("\n      ") + option.help + "\n";
    }
    text += kLanguageHelp;
    text += "\nExit status: 0 when something was found, 1 when nothing was, 2 on an error.\n"
            "Timing of the index build is appended to Perf.log in the current directory.\n";
    return text;
}
} // namespace orva::search
