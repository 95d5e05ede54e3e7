// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReliabilityTestSupport.h"

#include "platform/DriveMap.h"
#include "platform/Paths.h"
#include "platform/Volume.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

namespace orva::reliability
{
// Saves the current directory so TearDown can return to it, then makes a uniquely named folder the
// current directory. XDG_CONFIG_HOME and XDG_STATE_HOME point inside it, so the drive map and
// journal files a test writes stay in the sandbox.
void Sandbox::SetUp()
{
    m_previous = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "orva-reliability-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the buffer in place, which is why the folder name is read
    // back from `pattern` afterwards. A failure here ends SetUp before the current directory
    // changes.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    std::filesystem::current_path(m_folder);
    ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_folder / "state").c_str(), 1);
}

void Sandbox::TearDown()
{
    // Detaches every image Attach recorded. The test's previous directory is restored before the
    // folder is removed.
    for (char letter : m_attached)
        platform::DetachImage(letter);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    std::filesystem::current_path(m_previous);
    std::error_code ignored;
    // Gives the owner full rights again, so remove_all can enter folders a test made unreadable.
    // The error_code overloads keep TearDown from throwing.
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_folder, ignored);
}

char Sandbox::Attach(const std::string& image, char from)
{
    // Tries letters in order from `from` through 'Z'. Only the letter AttachImage accepts is
    // recorded for TearDown; a `from` past 'Z' tries none.
    for (char letter = from; letter <= 'Z'; ++letter)
    {
        if (platform::AttachImage(letter, image, 0))
        {
            m_attached.push_back(letter);
            return letter;
        }
    }
    // The failure is not fatal, so callers must check for the returned 0 themselves.
    ADD_FAILURE() << "no letter for " << image;
    return 0;
}

// The ASSERT only returns from this function, so the caller needs ASSERT_NO_FATAL_FAILURE to stop
// as well. BuildImage's error text is shown on failure.
void BuildImageOrFail(const std::string& path, const std::vector<mkimage::ImageEntry>& entries, bool usnJournal)
{
    mkimage::ImageOptions options;
    options.output = path;
    options.usnJournal = usnJournal;
    std::string error;
    ASSERT_TRUE(mkimage::BuildImage(options, entries, &error)) << error;
}

std::u16string VolumeNameOfLetter(char letter)
{
    for (const platform::VolumeDescription& volume : platform::ListVolumes())
    {
        if (volume.letter == letter)
            return volume.volumeName;
    }
    // No listed volume has this letter.
    return {};
}

DWORD SerialOfLetter(char letter)
{
    const std::u16string root{static_cast<char16_t>(letter), u':', u'\\'};
    DWORD serial = 0;
    // The result is not checked; when the call fails, the serial stays 0.
    GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    return serial;
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // Parent folders are created first; trunc replaces any earlier contents.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::u16string Utf16(const std::string& text)
{
    return platform::ToUtf16(text);
}

std::string Utf8(std::u16string_view text)
{
    return platform::ToUtf8(text);
}

std::string BinaryNoise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

bool RunningAsRoot()
{
    return geteuid() == 0;
}
} // namespace orva::reliability
