// SPDX-License-Identifier: GPL-3.0-or-later
// The tools' progress line: its text, and that orva-mkimage's and orva-search's appear on
// a terminal only.
#include "ProgressMeter.h"
#include "ToolFixture.h"

#include <fstream>
#include <regex>

namespace orva::tooltest
{
namespace
{
using namespace std::chrono_literals;
using orva::tools::ProgressText;

TEST(ProgressText, CountsThenRateAndTimeLeft)
{
    struct Case
    {
        std::uint64_t done, total;
        std::chrono::duration<double> elapsed;
        const char* text;
    };
    const Case cases[] = {
        {0, 8000000, 0s, "0 of 8,000,000 entries written"},
        // Too early for a rate that means anything.
        {5000, 8000000, 0.5s, "5,000 of 8,000,000 entries written"},
        {1200000, 8000000, 100s, "1,200,000 of 8,000,000 entries written, 12,000/s, 9 min 27 s left"},
        {10, 100, 10s, "10 of 100 entries written, 1/s, 1 min 30 s left"},
        {1000, 8000000, 1s, "1,000 of 8,000,000 entries written, 1,000/s, 2 h 13 min left"},
        {999, 1000, 2s, "999 of 1,000 entries written, 500/s, 1 s left"},
        // Done: how long it took instead of what is left.
        {1000, 1000, 4s, "1,000 of 1,000 entries written, 250/s, in 4 s"},
        // No total known: the count and the rate.
        {0, 0, 0s, "0 entries written"},
        {1200000, 0, 2s, "1,200,000 entries written, 600,000/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressText(c.done, c.total, "entries written", c.elapsed), c.text);
}

// orva-mkimage and orva-search in a scratch folder, with a list of 2,000 files for
// orva-mkimage.
class ToolProgress : public ToolFixture
{
protected:
    void SetUp() override
    {
        ToolFixture::SetUp();
        std::ofstream list("list.txt");
        for (int i = 0; i < 2000; ++i)
            list << "d/f" << i << "\n";
    }

    // `run`'s standard error: on a pseudo-terminal from script(1) when `terminal`, else
    // into a file. Fails the test unless `run` exits 0.
    std::string ErrorOutput(const std::string& run, bool terminal) const
    {
        const std::string command = terminal ? "script -qec \"" + run + "\" /dev/null" : run;
        const ToolRun result = Run(command);
        EXPECT_EQ(result.status, 0) << command;
        return terminal ? result.out + result.err : result.err;
    }

    struct Case
    {
        const char* options;
        bool terminal;
        bool shown;
    };
    // Shown on a terminal, and neither with --quiet nor when standard error is a file.
    static constexpr Case kCases[] = {
        {"", true, true},
        {"--quiet", true, false},
        {"", false, false},
    };
};

TEST_F(ToolProgress, MkimageShowsEntriesWrittenOnATerminalOnly)
{
    for (const Case& c : kCases)
    {
        const std::string text = ErrorOutput(
            std::string(ORVA_MKIMAGE) + " " + c.options + " --from-list " + Quoted("list.txt") + " " + Quoted("x.img"),
            c.terminal);
        SCOPED_TRACE(std::string(c.options) + (c.terminal ? " on a terminal\n" : " into a file\n") + text);
        EXPECT_EQ(text.find("2,001 of 2,001 entries written") != std::string::npos, c.shown);
        EXPECT_EQ(text.find('\r') != std::string::npos && text.find("orva-mkimage:") != std::string::npos,
                  c.shown);
    }
}

// The index build's line ends with the entries read: the image's 2,001 and the file
// system's own.
TEST_F(ToolProgress, SearchShowsEntriesReadOnATerminalOnly)
{
    ErrorOutput(std::string(ORVA_MKIMAGE) + " --quiet --from-list " + Quoted("list.txt") + " " + Quoted("x.img"),
                /*terminal=*/false);
    for (const Case& c : kCases)
    {
        const std::string text = ErrorOutput(
            std::string(ORVA_SEARCH) + " " + c.options + " --count --volume " + Quoted("x.img") + " f1999", c.terminal);
        SCOPED_TRACE(std::string(c.options) + (c.terminal ? " on a terminal\n" : " into a file\n") + text);
        const std::size_t read = text.rfind(" entries read");
        EXPECT_EQ(read != std::string::npos && text.find('\r') != std::string::npos, c.shown);
        if (read != std::string::npos)
        {
            const std::size_t count = text.rfind(' ', read - 1) + 1;
            EXPECT_GT(std::stoul(std::regex_replace(text.substr(count, read - count), std::regex(","), "")), 2001u);
        }
    }
}
} // namespace
} // namespace orva::tooltest
