// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the command-line tools share: each test runs in a fresh scratch
// folder, its current directory, where the tools also keep their drive map and journal
// store (XDG_CONFIG_HOME and XDG_STATE_HOME point inside it), and runs the tools through
// the shell as a user does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orva::tooltest
{
struct ToolRun
{
    int status; // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

class ToolFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& Folder() const { return m_folder; }
    // `name` in the scratch folder, absolute and quoted for the shell.
    std::string Quoted(const std::string& name) const;
    // Runs `commandLine` through the shell in the scratch folder, its standard output
    // and error captured apart.
    ToolRun Run(const std::string& commandLine) const;

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_folder;
};

std::string Slurp(const std::filesystem::path& file);
std::vector<std::string> Lines(const std::string& text);
} // namespace orva::tooltest
