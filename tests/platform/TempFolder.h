// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Copying is deleted, because two copies would both remove the same folder.
class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp fills in the six X characters in place and creates the folder with owner-only
        // permissions.
        std::string pattern = (std::filesystem::temp_directory_path() / "orva-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    // Removes the folder along with everything under it.
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // Joins the names as plain strings with "/", so a name may hold subfolders such as "cfg/orva".
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    void Write(const std::string& name, const std::string& bytes) const
    {
        // Binary mode keeps CR LF and zero bytes exactly. The temporary stream closes at the end
        // of the statement, so the bytes are on disk before the test reads them.
        std::ofstream(*this / name, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(*this / name, std::ios::binary);
        // Reads every byte; a file that cannot be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_path;
};
