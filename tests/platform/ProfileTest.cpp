// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Profile.h"

#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/testing/ProfileWriteFailure.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

using orva::platform::ToUtf16;

namespace
{
// Each test gets its own TempFolder, so files start absent and are removed afterwards; the helpers
// name files inside it.
class Profile : public ::testing::Test
{
protected:
    // The UTF-8 path is converted to UTF-16 for the wide profile functions.
    std::u16string File(const std::string& name = "OrvaDesktop.ini") const { return ToUtf16(m_folder / name); }

    // Reads through a 260-unit buffer and checks that the returned count equals the length of the
    // terminated text, so every Get also tests the count.
    std::u16string Get(const char16_t* section, const char16_t* key, const char16_t* fallback = u"<default>",
                       const std::string& name = "OrvaDesktop.ini") const
    {
        char16_t buffer[260];
        const DWORD copied = GetPrivateProfileStringW(section, key, fallback, buffer, 260, File(name).c_str());
        EXPECT_EQ(copied, std::char_traits<char16_t>::length(buffer));
        return buffer;
    }

    // Every write goes to the default file name.
    BOOL Put(const char16_t* section, const char16_t* key, const char16_t* value) const
    {
        return WritePrivateProfileStringW(section, key, value, File().c_str());
    }

    TempFolder m_folder;
};

// Holds a comment, a key before any section, blanks around a value, double and single quotes, an
// empty value, blanks inside brackets, a non-ASCII value, a commented-out key, and a later section
// that differs only in case.
const char kHandWritten[] = "; written by hand\n"
                            "stray=before any section\n"
                            "[Orva]\n"
                            "VolumeCount = 2 \n"
                            "Quoted=\"  padded  \"\n"
                            "Single='x'\n"
                            "Empty=\n"
                            "\n"
                            "[ VOLUME_1 ]\n"
                            "VolumeRootPath=\\\\?\\Volume{0c7a5b3e-0000-0000-0000-100000000000}\\\n"
                            "Name=\xE4\xB8\xAD\xE6\x96\x87\n"
                            "; Name=commented out\n"
                            "[orva]\n"
                            "VolumeCount=99\n";
} // namespace

TEST_F(Profile, ReadsHandWrittenFileIgnoringCase)
{
    m_folder.Write("OrvaDesktop.ini", kHandWritten);
    const struct
    {
        const char16_t* section;
        const char16_t* key;
        std::u16string expected;
    } cases[] = {
        {u"Orva", u"VolumeCount", u"2"},            // blanks trimmed; the first [orva] wins
        {u"ORVA", u"volumecount", u"2"},
        {u"Orva", u"Quoted", u"  padded  "},        // one pair of quotes removed
        {u"Orva", u"Single", u"x"},
        {u"Orva", u"Empty", u""},
        {u"volume_1", u"VOLUMEROOTPATH", u"\\\\?\\Volume{0c7a5b3e-0000-0000-0000-100000000000}\\"},
        {u"VOLUME_1", u"Name", u"\u4E2D\u6587"},
        {u"VOLUME_1", u"; Name", u"<default>"},    // a comment is no key
        {u"VOLUME_1", u"VolumeCount", u"<default>"}, // keys belong to their own section
        {u"Orva", u"stray", u"<default>"},
        {u"VOLUME_2", u"VolumeRootPath", u"<default>"},
    };
    // Names match without regard to case, and the blanks inside "[ VOLUME_1 ]" are trimmed, since
    // "volume_1" finds that section.
    for (const auto& c : cases)
        EXPECT_EQ(Get(c.section, c.key), c.expected)
            << orva::platform::ToUtf8(c.section) << "/" << orva::platform::ToUtf8(c.key);
    // A default loses its trailing blanks, and a null default reads as empty.
    EXPECT_EQ(Get(u"Orva", u"Missing", u"0  "), u"0"); // trailing blanks of a default dropped
    EXPECT_EQ(Get(u"Orva", u"Missing", nullptr), u"");
}

TEST_F(Profile, ReadsCrLfAndByteOrderMarks)
{
    // A CR LF ends a line just as LF does, so the value has no trailing CR.
    m_folder.Write("crlf.ini", "[A]\r\nk=v1\r\n");
    // A UTF-8 byte order mark is skipped before the first header.
    m_folder.Write("utf8bom.ini", "\xEF\xBB\xBF[A]\nk=v2\n");
    // A UTF-16LE file with a byte order mark; the length is given explicitly because the bytes
    // contain zeros that would otherwise end the literal.
    m_folder.Write("utf16.ini", std::string("\xFF\xFE[\0A\0]\0\n\0k\0=\0\x2D\x4E\n\0", 18));
    EXPECT_EQ(Get(u"A", u"k", u"", "crlf.ini"), u"v1");
    EXPECT_EQ(Get(u"A", u"k", u"", "utf8bom.ini"), u"v2");
    EXPECT_EQ(Get(u"A", u"k", u"", "utf16.ini"), u"\u4E2D");
}

TEST_F(Profile, TruncatesToTheBufferAndAlwaysTerminates)
{
    m_folder.Write("OrvaDesktop.ini", "[S]\nk=abcdef\n");
    const struct
    {
        DWORD size;
        DWORD copied;
        std::u16string text;
    } cases[] = {{1, 0, u""}, {2, 1, u"a"}, {4, 3, u"abc"}, {6, 5, u"abcde"}, {7, 6, u"abcdef"}, {50, 6, u"abcdef"}};
    for (const auto& c : cases)
    {
        // One guard unit past the given size must stay '#', which shows nothing is written beyond
        // the size.
        std::u16string buffer(c.size + 1, u'#');
        EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", buffer.data(), c.size, File().c_str()), c.copied);
        EXPECT_EQ(std::u16string(buffer.c_str()), c.text) << "size " << c.size;
        EXPECT_EQ(buffer[c.size], u'#') << "size " << c.size;
    }
    // The default is truncated the same way.
    char16_t small[3];
    // Size 3 leaves room for two units, so "xyz" becomes "xy" and the call returns 2.
    EXPECT_EQ(GetPrivateProfileStringW(u"S", u"none", u"xyz", small, 3, File().c_str()), 2u);
    EXPECT_EQ(std::u16string(small), u"xy");
}

TEST_F(Profile, MissingOrUnreadableFileGivesDefaults)
{
    // A missing file, or a folder in the file's place, yields the default.
    EXPECT_EQ(Get(u"Orva", u"VolumeCount", u"0", "absent.ini"), u"0");
    std::filesystem::create_directory(m_folder / "folder.ini");
    EXPECT_EQ(Get(u"Orva", u"VolumeCount", u"0", "folder.ini"), u"0");
    // Reading never creates the file.
    EXPECT_FALSE(std::filesystem::exists(m_folder / "absent.ini"));
}

TEST_F(Profile, NewFileSectionsAndKeysAreAppendedInOrder)
{
    // A new file gets LF ends. New sections go at the end and new keys go at the end of their
    // section. A case-blind match reuses the existing entry: the key takes the spelling of the
    // later write ("VOLUMECOUNT"), while the header keeps its first spelling ("[Orva]").
    ASSERT_TRUE(Put(u"Orva", u"VolumeCount", u"1"));
    ASSERT_TRUE(Put(u"VOLUME_1", u"VolumeRootPath", u"\\\\?\\Volume{1}\\"));
    ASSERT_TRUE(Put(u"VOLUME_1", u"SerialNumber", u"0x0000ABCD"));
    ASSERT_TRUE(Put(u"orva", u"VOLUMECOUNT", u"2"));
    ASSERT_TRUE(Put(u"VOLUME_2", u"VolumeRootPath", u"\\\\?\\Volume{2}\\"));
    ASSERT_TRUE(Put(u"Orva", u"Extra", u"\u4E2D"));
    EXPECT_EQ(m_folder.Read("OrvaDesktop.ini"), "[Orva]\n"
                                                "VOLUMECOUNT=2\n"
                                                "Extra=\xE4\xB8\xAD\n"
                                                "[VOLUME_1]\n"
                                                "VolumeRootPath=\\\\?\\Volume{1}\\\n"
                                                "SerialNumber=0x0000ABCD\n"
                                                "[VOLUME_2]\n"
                                                "VolumeRootPath=\\\\?\\Volume{2}\\\n");
    EXPECT_EQ(Get(u"Orva", u"VolumeCount"), u"2");
}

TEST_F(Profile, WritesKeepTheRestOfAHandWrittenFile)
{
    // The comment, the blank line and the CR LF ends survive. A new key goes after the section's
    // last key, before the blank line, and a replaced key takes the spelling of the write ("a=2").
    m_folder.Write("OrvaDesktop.ini", "; keep me\r\n[Orva]\r\nVolumeCount=1\r\n\r\n[VOLUME_1]\r\nA=1\r\n");
    ASSERT_TRUE(Put(u"Orva", u"New", u"x"));
    ASSERT_TRUE(Put(u"VOLUME_1", u"a", u"2"));
    EXPECT_EQ(m_folder.Read("OrvaDesktop.ini"),
              "; keep me\r\n[Orva]\r\nVolumeCount=1\r\nNew=x\r\n\r\n[VOLUME_1]\r\na=2\r\n");
}

namespace
{
// The bytes of a UTF-16LE file: the byte order mark and the units as they are.
std::string Utf16Le(std::u16string_view text)
{
    // Each unit is written as its low byte and then its high byte, with no surrogate check, so a
    // lone surrogate passes through unchanged.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text)
        bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return bytes;
}
} // namespace

// A write changes its own line and leaves every other line as it was: the file keeps its
// encoding (a UTF-16 file can hold a lone surrogate that UTF-8 cannot), its byte order
// mark, and each line's end (of "k=v\r\r\n" the value is "v\r").
TEST_F(Profile, WritesKeepEncodingAndLineEndsSoOtherValuesStay)
{
    const struct
    {
        const char* what;
        std::string before;
        std::u16string otherValue; // of [A] k, before and after the write of [A] j=1
        std::string after;
    } cases[] = {
        {"UTF-16 with a lone surrogate", Utf16Le(u"[A]\r\nk=x\xDD00y\r\n"), u"x\xDD00y",
         Utf16Le(u"[A]\r\nk=x\xDD00y\r\nj=1\r\n")},
        {"UTF-16 without a line end", Utf16Le(u"[A]\nk=\x4E2D"), u"\x4E2D", Utf16Le(u"[A]\nk=\x4E2D\nj=1\n")},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF[A]\nk=v\n", u"v", "\xEF\xBB\xBF[A]\nk=v\nj=1\n"},
        {"a second mark after the first", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\n[A]\nk=v\n", u"v",
         "\xEF\xBB\xBF\xEF\xBB\xBF[A]\n[A]\nk=v\nj=1\n"},
        {"a return before CR LF", "[A]\nk=v\r\r\n", u"v\r", "[A]\nk=v\r\r\nj=1\n"},
        {"LF lines in a CR LF file", "[A]\r\nk=v\n[B]\r\n", u"v", "[A]\r\nk=v\nj=1\r\n[B]\r\n"},
    };
    for (const auto& c : cases)
    {
        m_folder.Write("OrvaDesktop.ini", c.before);
        // The value is read before and after the write, so a line changed by re-encoding would
        // show.
        EXPECT_EQ(Get(u"A", u"k"), c.otherValue) << c.what;
        ASSERT_TRUE(Put(u"A", u"j", u"1")) << c.what;
        EXPECT_EQ(Get(u"A", u"k"), c.otherValue) << c.what;
        EXPECT_EQ(Get(u"A", u"j"), u"1") << c.what;
        EXPECT_EQ(m_folder.Read("OrvaDesktop.ini"), c.after) << c.what;
    }
    // A replaced value keeps its line's end; a new section ends as the first line does.
    m_folder.Write("OrvaDesktop.ini", Utf16Le(u"[A]\r\nk=1\n"));
    // The replaced "k=1" keeps its LF end even though the first line ends with CR LF.
    ASSERT_TRUE(Put(u"A", u"k", u"2"));
    // A lone surrogate can be stored here only because the file stays UTF-16.
    ASSERT_TRUE(Put(u"B", u"k", u"\xD800"));
    EXPECT_EQ(m_folder.Read("OrvaDesktop.ini"), Utf16Le(u"[A]\r\nk=2\n[B]\r\nk=\xD800\r\n"));
}

TEST_F(Profile, SectionWriteReplacesEveryKeyAtOnce)
{
    m_folder.Write("OrvaDesktop.ini", "[A]\r\n; about A\r\nold=1\r\nk=2\r\n\r\n[B]\r\nk=3\r\n");
    // Entries end with single nulls and the list ends with a second null, which the literal's own
    // terminator supplies. "a" finds [A]; its old keys go, its comment and blank line stay, and
    // entries are stored as given ("n = y ") yet read back trimmed.
    ASSERT_TRUE(WritePrivateProfileSectionW(u"a", u"k=x\0n = y \0", File().c_str()));
    // A section not yet in the file is appended at the end.
    ASSERT_TRUE(WritePrivateProfileSectionW(u"C", u"k=z\0", File().c_str()));
    EXPECT_EQ(m_folder.Read("OrvaDesktop.ini"),
              "[A]\r\n; about A\r\nk=x\r\nn = y \r\n\r\n[B]\r\nk=3\r\n[C]\r\nk=z\r\n");
    EXPECT_EQ(Get(u"A", u"old"), u"<default>");
    EXPECT_EQ(Get(u"A", u"n"), u"y");

    // An entry that would not read back as a key changes nothing.
    for (const char16_t* bad : {u"k=1\0[Evil]\0", u"k=1\0; note\0", u"no equals sign\0", u"k=1\nj=2\0"})
    {
        // The refused entries would start a section, be a comment, lack '=', or break the line;
        // each fails with ERROR_INVALID_PARAMETER and leaves [A] as it was.
        EXPECT_FALSE(WritePrivateProfileSectionW(u"A", bad, File().c_str()));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // A line break in the section name is refused too, so no [Evil] section appears.
    EXPECT_FALSE(WritePrivateProfileSectionW(u"A\n[Evil]", u"k=1\0", File().c_str()));
    EXPECT_EQ(Get(u"A", u"k"), u"x");
    EXPECT_EQ(Get(u"Evil", u"k"), u"<default>");
}

// The failure seam fails a write as a full disk does: the file stays as it was and no
// temporary file is left beside it; writes succeed again once it is cancelled.
TEST_F(Profile, FailedWriteLeavesTheFileAsItWas)
{
    m_folder.Write("OrvaDesktop.ini", "[A]\nk=1\n");
    // As the results show, the first write after this call succeeds and the writes after it fail
    // until ProfileWriteFailNone.
    orva::platform::testing::ProfileWriteFailAfter(1);
    EXPECT_TRUE(Put(u"A", u"j", u"2"));
    EXPECT_FALSE(Put(u"A", u"k", u"3"));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    // A section write fails the same way and leaves k at 1.
    EXPECT_FALSE(WritePrivateProfileSectionW(u"A", u"k=4\0", File().c_str()));
    orva::platform::testing::ProfileWriteFailNone();
    EXPECT_EQ(m_folder.Read("OrvaDesktop.ini"), "[A]\nk=1\nj=2\n");
    // Only the ini file remains in the folder, so the failed writes left no other file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Path()), {}), 1);
    EXPECT_TRUE(Put(u"A", u"k", u"5"));
    EXPECT_EQ(Get(u"A", u"k"), u"5");
}

// A file unchanged for a while is kept in memory after a read; any change on disk, also
// one that keeps its size (in place, or a new file renamed over it), is read again.
TEST_F(Profile, KeptFileIsReadAgainOnceChanged)
{
    // Waits long enough for the file to count as unchanged, so the next read may be kept in
    // memory.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
    m_folder.Write("OrvaDesktop.ini", "[A]\nk=1\n");
    settle();
    EXPECT_EQ(Get(u"A", u"k"), u"1");
    // Rewritten in place at once with the same size, yet the new value must be seen.
    m_folder.Write("OrvaDesktop.ini", "[A]\nk=2\n");
    EXPECT_EQ(Get(u"A", u"k"), u"2");
    settle();
    EXPECT_EQ(Get(u"A", u"k"), u"2");
    // A new file of the same size renamed over the old one must be seen as well.
    m_folder.Write("new.ini", "[A]\nk=3\n");
    std::filesystem::rename(m_folder / "new.ini", m_folder / "OrvaDesktop.ini");
    EXPECT_EQ(Get(u"A", u"k"), u"3");
    settle();
    EXPECT_EQ(Get(u"A", u"k"), u"3");
    // The module's own write is read back at once.
    ASSERT_TRUE(Put(u"A", u"k", u"4"));
    EXPECT_EQ(Get(u"A", u"k"), u"4");
}

TEST_F(Profile, NullValueDeletesKeyAndNullKeyDeletesSection)
{
    m_folder.Write("OrvaDesktop.ini", "[A]\nk=1\nj=2\n[B]\nk=3\n[C]\nk=4\n");
    // A null value removes only that key, and a null key removes the whole section with its
    // header. Deleting from a section that does not exist still succeeds and changes nothing.
    ASSERT_TRUE(Put(u"a", u"K", nullptr));
    ASSERT_TRUE(Put(u"b", nullptr, nullptr));
    ASSERT_TRUE(Put(u"Nowhere", u"k", nullptr));
    EXPECT_EQ(m_folder.Read("OrvaDesktop.ini"), "[A]\nj=2\n[C]\nk=4\n");
}

TEST_F(Profile, PathsWithBackslashesAndDoubledSeparators)
{
    // A current directory of "/" joined with "\OrvaDesktop.ini" doubles the separator.
    const std::u16string doubled = ToUtf16(m_folder.Path()) + u"/\\OrvaDesktop.ini";
    // A backslash counts as a separator, so the doubled and the backslashed spellings name the
    // same file.
    const std::u16string backslashed = ToUtf16(m_folder.Path()) + u"\\OrvaDesktop.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(u"Orva", u"VolumeCount", u"3", doubled.c_str()));
    char16_t buffer[16];
    EXPECT_EQ(GetPrivateProfileStringW(u"Orva", u"VolumeCount", u"0", buffer, 16, backslashed.c_str()), 1u);
    EXPECT_EQ(std::u16string(buffer), u"3");
    EXPECT_EQ(m_folder.Read("OrvaDesktop.ini"), "[Orva]\nVolumeCount=3\n");
}

TEST_F(Profile, ReplacesTheFileWholeKeepingModeAndLinks)
{
    // The write goes through the symlink: the link stays a link, the target gets the new text and
    // keeps mode 0640, and no extra file is left.
    m_folder.Write("real.ini", "[A]\nk=1\n");
    chmod((m_folder / "real.ini").c_str(), 0640);
    std::filesystem::create_symlink(m_folder / "real.ini", m_folder / "OrvaDesktop.ini");
    ASSERT_TRUE(Put(u"A", u"k", u"2"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder / "OrvaDesktop.ini"));
    EXPECT_EQ(m_folder.Read("real.ini"), "[A]\nk=2\n");
    struct stat st{};
    stat((m_folder / "real.ini").c_str(), &st);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Path()), {}), 2);
}

TEST_F(Profile, RefusesBadWritesAndLeavesTheFile)
{
    m_folder.Write("OrvaDesktop.ini", "[A]\nk=1\n");
    // A line break in a value would add a section of the writer's choosing.
    EXPECT_FALSE(Put(u"A", u"k", u"x\n[Evil]\nk=y"));
    // A control character in the section name is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(Put(u"A\r", u"k", u"x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A null section fails as well, and none of the refused writes touched the file.
    EXPECT_FALSE(Put(nullptr, u"k", u"x"));
    EXPECT_EQ(m_folder.Read("OrvaDesktop.ini"), "[A]\nk=1\n");
    const std::u16string inMissingFolder = ToUtf16(m_folder / "no/such/folder.ini");
    EXPECT_FALSE(WritePrivateProfileStringW(u"A", u"k", u"x", inMissingFolder.c_str()));
}

TEST_F(Profile, ConcurrentWritersLoseNoKey)
{
    // Four threads each write ten distinct keys to one section. Every key must be there
    // afterwards, so no write may rest on an earlier reading of the file than the last write.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i)
            {
                const std::u16string key = ToUtf16("k" + std::to_string(t) + "_" + std::to_string(i));
                Put(u"S", key.c_str(), u"v");
            }
        });
    for (auto& w : writers)
        w.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(Get(u"S", ToUtf16("k" + std::to_string(t) + "_" + std::to_string(i)).c_str()), u"v");
}
