// SPDX-License-Identifier: GPL-3.0-or-later
// orva-mkimage as a user runs it: its exit codes and messages.
#include "ToolFixture.h"

#include <filesystem>
#include <fstream>

namespace orva::tooltest
{
namespace
{
using OrvaMkimageTest = ToolFixture;

TEST_F(OrvaMkimageTest, ExitCodesAndMessages)
{
    {
        std::ofstream list("good.txt");
        list << "a/\na/b.txt\t10\n";
        std::ofstream bad("bad.txt");
        bad << "a.txt\n*.txt\n";
    }
    // This folder is given as the output image, and the test checks afterwards that it is still a
    // directory.
    std::filesystem::create_directory("a-folder");
    struct Case
    {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    const std::string good = "--from-list " + Quoted("good.txt");
    // An empty message always matches, because find("") returns 0, so only the exit code is
    // checked for those cases.
    const Case cases[] = {
        {"--help", 0, ""},
        {"", 2, "IMAGE"},
        {"--bogus x.img", 2, "unknown option"},
        {good + " --from-dir /tmp x.img", 2, "either"},
        {"--from-list " + Quoted("bad.txt") + " " + Quoted("x.img"), 2, "line 2"},
        {"--from-list " + Quoted("missing.txt") + " " + Quoted("x.img"), 2, "cannot be read"},
        {good + " --partition apm " + Quoted("x.img"), 2, "mbr or gpt"},
        {good + " --size 12Q " + Quoted("x.img"), 2, "not a size"},
        {good + " " + Quoted("a-folder"), 2, "not a regular file"},
        {good + " --size 64M --label Test --partition gpt " + Quoted("good.img"), 0, ""},
    };
    for (const Case& c : cases)
    {
        const ToolRun run = Run(std::string(ORVA_MKIMAGE) + " " + c.arguments);
        EXPECT_EQ(run.status, c.exitCode) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
    }
    EXPECT_TRUE(std::filesystem::is_directory("a-folder"));
    // Asking for --size 64M with --partition gpt gives 64 MiB + 2 MiB = 69206016 bytes.
    EXPECT_EQ(std::filesystem::file_size("good.img"), (64u << 20) + (2u << 20));
}
} // namespace
} // namespace orva::tooltest
