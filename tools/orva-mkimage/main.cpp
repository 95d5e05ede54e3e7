// SPDX-License-Identifier: GPL-3.0-or-later
// orva-mkimage: builds an NTFS image from a folder tree or a list of paths, as an
// ordinary user. Exit 0 when the image is written, 2 on any error.
#include "ImageBuilder.h"
#include "ImageEntries.h"
#include "ProgressMeter.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace orva::mkimage;
using orva::tools::ProgressMeter;

// Holds the raw command-line values. Text options stay strings until Configure checks and converts
// them, flags are set directly by Parse, and every word not starting with "--" (other than "-h")
// goes into `positional`.
struct Arguments
{
    std::string fromDir;
    std::string fromList;
    std::string size;
    std::string label;
    std::string partition;
    std::string journalId;
    std::string serial;
    bool usnJournal = false;
    bool quiet = false;
    bool help = false;
    // Configure requires exactly one entry here, the IMAGE path.
    std::vector<std::string> positional;
};

// One row of kOptions. Each row sets exactly one of `text` or `flag`. Parse treats the row as a
// flag whenever `flag` is non-null; otherwise it stores the next word through `text`.
struct Option
{
    const char* name;
    const char* value; // null for a flag
    const char* help;
    std::string Arguments::*text;
    bool Arguments::*flag;
};

// The order here is the order of the help text. Names must stay distinct, because Parse keeps the
// last row whose name equals the word.
const Option kOptions[] = {
    {"--from-dir", "DIR", "copy the names, sizes and times of the folder tree below DIR", &Arguments::fromDir,
     nullptr},
    {"--from-list", "FILE",
     "read entries from FILE ('-' for standard input), one a line:\n"
     "      PATH[<tab>SIZE[<tab>MTIME[<tab>USN[<tab>LINK]]]], PATH ending in '/' for a folder,\n"
     "      SIZE in bytes, MTIME in Unix seconds",
     &Arguments::fromList, nullptr},
    {"--size", "SIZE", "file-system size in bytes, or with K, M or G (default: from the number of entries)",
     &Arguments::size, nullptr},
    {"--label", "TEXT", "volume label", &Arguments::label, nullptr},
    {"--partition", "mbr|gpt", "put the file system in a partition at 1 MiB of an MBR or GPT disk image",
     &Arguments::partition, nullptr},
    {"--usn-journal", nullptr, "write $Extend\\$UsnJrnl; entries without a USN get increasing USNs", nullptr,
     &Arguments::usnJournal},
    {"--journal-id", "N", "the journal's identifier (default: the time of the build)", &Arguments::journalId,
     nullptr},
    {"--serial", "N", "the 64-bit volume serial number, decimal or 0x... (default: random)",
     &Arguments::serial, nullptr},
    {"--quiet", nullptr, "no progress line on standard error (there is none when it is not a terminal)",
     nullptr, &Arguments::quiet},
    {"--help", nullptr, "show this help", nullptr, &Arguments::help},
};

void PrintHelp()
{
    std::printf("Usage: orva-mkimage (--from-dir DIR | --from-list FILE) [options] IMAGE\n\n"
                "Builds an NTFS image file (no root or FUSE needed: mkntfs and libntfs-3g).\n"
                "File contents are not copied: files are sparse, with their sizes.\n\nOptions:\n");
    // The value placeholder is printed after a space only for rows that take a value, e.g. "
    // --size SIZE" but "  --quiet".
    for (const Option& option : kOptions)
        std::printf("  %s%s%s\n      %s\n", option.name, option.value ? " " : "",
                    option.value ? option.value : "", option.help);
}

// On failure it returns false with `error` set and stops at that word. A repeated text option
// keeps its last value, and a bare "--" has no row, so it is reported as unknown.
bool Parse(int argc, char** argv, Arguments* arguments, std::string* error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i];
        if (word == "-h")
        {
            arguments->help = true;
            continue;
        }
        // Single-dash words such as "-" or "-x" count as positional, so Configure will refuse them
        // unless only one positional word is given.
        if (word.size() < 2 || word.compare(0, 2, "--") != 0)
        {
            arguments->positional.push_back(word);
            continue;
        }
        const Option* match = nullptr;
        for (const Option& option : kOptions)
            match = word == option.name ? &option : match;
        if (match == nullptr)
        {
            *error = "unknown option " + word + " (see --help)";
            return false;
        }
        if (match->flag != nullptr)
        {
            arguments->*(match->flag) = true;
            continue;
        }
        // The option is the last word, so there is no value to take.
        if (i + 1 >= argc)
        {
            *error = word + " needs a value: " + match->value;
            return false;
        }
        // The ++i consumes the value word whatever it looks like, so "--label --quiet" sets the
        // label to "--quiet".
        arguments->*(match->text) = argv[++i];
    }
    return true;
}

// Returns nothing for zero, for anything that is not a plain digit run followed by "", "K", "M" or
// "G" (uppercase only), and for a product that would pass UINT64_MAX. For example, "4M" gives 4 ×
// 1048576 = 4194304, while "0x10" stops after the "0" and is refused as zero.
std::optional<std::uint64_t> ParseSize(const std::string& text)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || value == 0)
        return std::nullopt;
    const std::string unit(end, text.data() + text.size());
    const std::uint64_t factor = unit.empty()  ? 1
                                 : unit == "K" ? 1ull << 10
                                 : unit == "M" ? 1ull << 20
                                 : unit == "G" ? 1ull << 30
                                               : 0;
    // Comparing value with UINT64_MAX / factor before multiplying keeps the product from wrapping;
    // "10k" is refused here because lowercase units give factor 0.
    if (factor == 0 || value > UINT64_MAX / factor)
        return std::nullopt;
    return value * factor;
}

// A whole number above 0, decimal or with 0x in hexadecimal.
std::optional<std::uint64_t> ParseNumber(const std::string& text)
{
    // "0x" alone is too short to count as hexadecimal, and it fails as decimal because parsing
    // stops before the 'x'; "0x1F" gives 31.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    std::uint64_t value = 0;
    const auto [stop, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    // The stop != end test rejects trailing text such as "12abc".
    if (ec != std::errc{} || stop != end || value == 0)
        return std::nullopt;
    return value;
}

// The checked configuration, or a message.
bool Configure(const Arguments& arguments, ImageOptions* options, std::string* error)
{
    // The checks run in order and the first failure sets the message; fields already copied into
    // `options` stay set.
    if (arguments.positional.size() != 1)
    {
        *error = "give exactly one IMAGE file to write (see --help)";
        return false;
    }
    // Refuses both empty or both given, since exactly one of the two must be non-empty.
    if (arguments.fromDir.empty() == arguments.fromList.empty())
    {
        *error = "give either --from-dir DIR or --from-list FILE";
        return false;
    }
    options->output = arguments.positional[0];
    options->label = arguments.label;
    options->usnJournal = arguments.usnJournal;
    // Without --size, options->sizeBytes keeps the default from ImageOptions.
    if (!arguments.size.empty())
    {
        const std::optional<std::uint64_t> size = ParseSize(arguments.size);
        if (!size)
        {
            *error = "--size " + arguments.size + ": not a size (bytes, or a number with K, M or G)";
            return false;
        }
        options->sizeBytes = *size;
    }
    if (arguments.partition == "mbr")
        options->partition = PartitionStyle::Mbr;
    else if (arguments.partition == "gpt")
        options->partition = PartitionStyle::Gpt;
    else if (!arguments.partition.empty())
    {
        *error = "--partition " + arguments.partition + ": use mbr or gpt";
        return false;
    }
    if (!arguments.journalId.empty())
    {
        const std::optional<std::uint64_t> id = ParseNumber(arguments.journalId);
        // usnJournal was copied above, so this also refuses --journal-id given without
        // --usn-journal.
        if (!id || !options->usnJournal)
        {
            *error = "--journal-id needs --usn-journal and a number above 0";
            return false;
        }
        options->journalId = *id;
    }
    if (!arguments.serial.empty())
    {
        const std::optional<std::uint64_t> serial = ParseNumber(arguments.serial);
        if (!serial)
        {
            *error = "--serial " + arguments.serial + ": not a number above 0";
            return false;
        }
        options->serialNumber = *serial;
    }
    return true;
}

// `skipped`: what a folder tree held that the image cannot.
bool ReadEntries(const Arguments& arguments, std::vector<ImageEntry>* entries, std::uint64_t* skipped,
                 std::string* error)
{
    // Only the folder-tree reader reports `skipped`; for a list it keeps the caller's value, which
    // is 0 in Make.
    if (!arguments.fromDir.empty())
        return ReadEntryTree(arguments.fromDir, entries, skipped, error);
    if (arguments.fromList == "-")
        return ReadEntryList(std::cin, entries, error);
    std::ifstream list(arguments.fromList);
    if (!list)
    {
        *error = arguments.fromList + ": cannot be read";
        return false;
    }
    // Puts the list's name in front of the reader's message, giving "FILE, <message>".
    if (!ReadEntryList(list, entries, error))
    {
        *error = arguments.fromList + ", " + *error;
        return false;
    }
    return true;
}

// Reads the entries and writes the image, showing on `meter` how far it has come.
bool Make(const Arguments& arguments, ImageOptions& options, ProgressMeter& meter, std::vector<ImageEntry>* entries,
          std::string* error)
{
    meter.Phase(arguments.fromDir.empty() ? "reading the list" : "reading the folder tree");
    std::uint64_t skipped = 0;
    if (!ReadEntries(arguments, entries, &skipped, error))
        return false;
    // The meter's line is finished before the note about left-out items goes to standard error.
    if (skipped > 0)
    {
        meter.Finish();
        std::fprintf(stderr, "orva-mkimage: %llu links, special files and names Windows cannot hold left out\n",
                     static_cast<unsigned long long>(skipped));
    }
    meter.Phase("making the empty file system");
    // The callback captures `meter` by reference, so it may only run while the meter lives, as it
    // does during BuildImage below. The first entry starts the count with the total, and the last
    // one ends it and names the closing phase; with a total of 1, all of this happens on one call.
    options.entryWritten = [&meter](std::size_t written, std::size_t total)
    {
        if (written == 1)
            meter.Start(total, "entries written");
        meter.Update(written);
        if (written == total)
        {
            meter.Finish(); // the count, rate and time stay on screen
            meter.Phase("setting folder times and closing the file system");
        }
    };
    return BuildImage(options, *entries, error);
}
} // namespace

// Exits 0 after help or a written image, and 2 for every error, which is printed once with the
// program's prefix.
int main(int argc, char** argv)
{
    Arguments arguments;
    ImageOptions options;
    std::vector<ImageEntry> entries;
    std::string error;
    // When Parse fails, help is not shown even with -h; the non-empty error then skips Configure
    // and is printed below.
    if (Parse(argc, argv, &arguments, &error) && arguments.help)
    {
        PrintHelp();
        return 0;
    }
    bool made = error.empty() && Configure(arguments, &options, &error);
    if (made)
    {
        // The meter lives only inside this block, covering the reading and the build.
        ProgressMeter meter(orva::tools::ProgressStream(arguments.quiet), "orva-mkimage: ");
        made = Make(arguments, options, meter, &entries, &error);
    }
    if (!made)
    {
        std::fprintf(stderr, "orva-mkimage: %s\n", error.c_str());
        return 2;
    }
    // The count is the number of entries read; items the folder-tree reading skipped are not
    // included.
    std::printf("%s: %zu entries\n", options.output.c_str(), entries.size());
    return 0;
}
