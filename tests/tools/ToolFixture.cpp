// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolFixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace orva::tooltest
{
// Saves the working directory before leaving it so TearDown can go back to it. mkdtemp fills in
// the XXXXXX of `pattern` in place, which is why it gets a mutable string, and the ASSERT stops
// the set-up if no folder could be made.
void ToolFixture::SetUp()
{
    m_previous = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "orva-tool-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    std::filesystem::current_path(m_folder);
    ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_folder / "state").c_str(), 1);
}

void ToolFixture::TearDown()
{
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    // Steps out of the scratch folder before removing it, so the folder being deleted is no longer
    // the process's current directory.
    std::filesystem::current_path(m_previous);
    std::filesystem::remove_all(m_folder);
}

std::string ToolFixture::Quoted(const std::string& name) const { return "'" + (m_folder / name).string() + "'"; }

// The parentheses make both redirections apply to the whole command line, pipes and `;` included.
// Both captures go to fixed files in the scratch folder, which each call overwrites.
ToolRun ToolFixture::Run(const std::string& commandLine) const
{
    const std::filesystem::path out = m_folder / "tool-out.txt";
    const std::filesystem::path err = m_folder / "tool-err.txt";
    const int status =
        std::system(("(" + commandLine + ") >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
    // A command ended by a signal has no exit status, so it reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

// Reads in binary mode, so the bytes come back unchanged, carriage returns included.
std::string Slurp(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// getline strips each '\n'. Text without a final newline still gives its last line: "a\nb" gives
// two lines, "a\n" one, and an empty string none.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace orva::tooltest
