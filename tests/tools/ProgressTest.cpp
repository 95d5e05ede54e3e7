// SPDX-License-Identifier: GPL-3.0-or-later
// orva-mkimage's progress line: its text, and that it appears on a terminal only.
#include "ProgressMeter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <sys/wait.h>

namespace
{
using namespace std::chrono_literals;
using orva::mkimage::ProgressText;

TEST(ProgressTextTest, CountsThenRateAndTimeLeft)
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressText(c.done, c.total, "entries written", c.elapsed), c.text);
}

std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The progress line shows on a terminal (a pseudo-terminal from script(1)), and neither
// with --quiet nor when standard error is a file.
TEST(MkimageProgressTest, ShownOnATerminalOnly)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orva-mkimage-progress-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    {
        std::ofstream list(folder / "list.txt");
        for (int i = 0; i < 2000; ++i)
            list << "d/f" << i << "\n";
    }
    struct Case
    {
        const char* options;
        bool terminal;
        bool shown;
    };
    const Case cases[] = {
        {"", true, true},
        {"--quiet", true, false},
        {"", false, false},
    };
    for (const Case& c : cases)
    {
        const std::string run = std::string(ORVA_MKIMAGE) + " " + c.options + " --from-list '" +
                                (folder / "list.txt").string() + "' '" + (folder / "x.img").string() + "'";
        const std::string output = (folder / "output.txt").string();
        const std::string command = c.terminal
                                        ? "script -qec \"" + run + "\" /dev/null >'" + output + "' 2>&1"
                                        : run + " >/dev/null 2>'" + output + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        const std::string text = Read(output);
        SCOPED_TRACE(command + "\n" + text);
        EXPECT_EQ(text.find("2,001 of 2,001 entries written") != std::string::npos, c.shown);
        EXPECT_EQ(text.find('\r') != std::string::npos && text.find("orva-mkimage:") != std::string::npos,
                  c.shown);
    }
    std::filesystem::remove_all(folder);
}
} // namespace
