// SPDX-License-Identifier: GPL-3.0-or-later
// End to end on NTFS images made by orva-mkimage: attach, register, build, query and
// fetch every row, checked against what was put in.
#include "EngineTestSupport.h"

#include "ImageBuilder.h"
#include "IndexRecords.h"
#include "platform/DriveMap.h"
#include "platform/Paths.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <cstdlib>
#include <map>

using namespace orva::enginetest;
namespace mk = orva::mkimage;

namespace
{
// 100 ns intervals from 1601 to 1970.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;

// Each entry gives a path, a directory flag, a size, an mtime in Unix seconds and one more field
// left empty; the set mixes case, CJK and Greek names, a 255-character name, an empty file and a
// size of 5000000000, which needs more than 32 bits.
const std::vector<mk::ImageEntry> kEntries{
    {"Docs", true, 0, 1600000000, {}},
    {"Docs/Sub", true, 0, 1600000100, {}},
    {"Docs/Sub/report.pdf", false, 123456, 1600000200, {}},
    {"Docs/readme.TXT", false, 42, 1600000300, {}},
    {"数据", true, 0, 1600000400, {}},
    {"数据/文件名称.doc", false, 7, 1600000500, {}},
    {"数据/Café ΣΊΣΥΦΟΣ.txt", false, 0, 1600000600, {}},
    {"_underscore", false, 1, 1600000700, {}},
    {"top level.bin", false, 5000000000ull, 1600000800, {}},
    {"Docs/" + std::string(255, 'n'), false, 3, 1600000900, {}},
};

// Attaches a fresh image under the first free letter from `from`.
char AttachNewImage(const std::string& image, const std::vector<mk::ImageEntry>& entries, char from)
{
    // Only the output path is set; every other image option keeps its default.
    mk::ImageOptions options;
    options.output = image;
    std::string error;
    if (!mk::BuildImage(options, entries, &error))
    {
        ADD_FAILURE() << error;
        return 0;
    }
    // Letters are tried in order from `from` up to 'Z', and the first one that attaches wins; 0
    // means no image or no letter, which callers assert against.
    for (char letter = from; letter <= 'Z'; ++letter)
    {
        if (orva::platform::AttachImage(letter, image, 0))
            return letter;
    }
    ADD_FAILURE() << "no free drive letter";
    return 0;
}

// Gives an empty name when no listed volume has this letter.
std::u16string VolumeNameOfLetter(char letter)
{
    for (const orva::platform::VolumeDescription& volume : orva::platform::ListVolumes())
    {
        if (volume.letter == letter)
            return volume.volumeName;
    }
    return {};
}

// mkntfs seeds the serial number with the clock, so two images made in one second share
// it; the serial registered is the letter, which AddVolume takes as given.
BOOL Register(COrvaService& service, char letter)
{
    // The letter's character code is passed as the serial, so for 'C' the volume registers as
    // serial 67.
    return service.AddVolume(static_cast<DWORD>(letter), VolumeNameOfLetter(letter).c_str(), 1 << 20, 1 << 16, 0,
                             FALSE);
}

// Each test gets its own drive map and journal store in the scratch directory.
class EndToEndTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // The working directory is read only after the base fixture's SetUp has run.
        const std::string here = std::filesystem::current_path();
        ::setenv("XDG_CONFIG_HOME", (here + "/config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (here + "/state").c_str(), 1);
    }
    void TearDown() override
    {
        // Only letters recorded by Attach are detached, and the environment is restored before the
        // base fixture tears down.
        for (char letter : m_attached)
            orva::platform::DetachImage(letter);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_STATE_HOME");
        EngineFixture::TearDown();
    }
    char Attach(const std::string& image, const std::vector<mk::ImageEntry>& entries, char from = 'C')
    {
        const char letter = AttachNewImage(image, entries, from);
        // A failed attach is not recorded, so TearDown never detaches a letter this test did not
        // take.
        if (letter != 0)
            m_attached.push_back(letter);
        return letter;
    }

private:
    std::vector<char> m_attached;
};
} // namespace

TEST_F(EndToEndTest, EveryRowMatchesWhatWasPutIn)
{
    const char letter = Attach("volume.img", kEntries);
    ASSERT_NE(letter, 0);
    COrvaService service;
    ASSERT_TRUE(Register(service, letter));
    const DWORD count = service.CreateDatabase();
    // The count must exceed the entries because the root and the file system's own entries are
    // indexed too.
    ASSERT_GT(count, kEntries.size());
    ASSERT_EQ(service.Query(u"", 0), count);
    EXPECT_EQ(PerfLogLabels().size(), 6u);

    const std::u16string drive{static_cast<char16_t>(letter), u':'};
    std::map<std::u16string, Row> byPath; // full path -> row
    bool filesStarted = false;
    for (const Row& row : AllRows(service, count))
    {
        // Once a file row has been seen, any later folder row fails this check.
        EXPECT_FALSE(row.folder && filesStarted) << "folders come first";
        filesStarted = filesStarted || !row.folder;
        // The emplace fails on a repeated full path, so this also proves every row's path is
        // unique.
        EXPECT_TRUE(byPath.emplace(row.path + u"\\" + row.name, row).second) << Utf8(row.name);
    }
    for (const mk::ImageEntry& entry : kEntries)
    {
        // For letter 'C', "Docs/Sub/report.pdf" becomes "C:\Docs\Sub\report.pdf", matching the
        // path + "\" + name keys above.
        std::u16string path = drive + u"\\" + orva::platform::ToUtf16(entry.path);
        std::replace(path.begin(), path.end(), u'/', u'\\');
        SCOPED_TRACE(Utf8(path));
        const auto found = byPath.find(path);
        ASSERT_NE(found, byPath.end());
        const Row& row = found->second;
        EXPECT_EQ(row.folder, entry.directory);
        // Sizes are compared only for files.
        if (!entry.directory)
        {
            EXPECT_EQ(row.size, entry.size);
        }
        // Unix seconds become FILETIME ticks: 1600000000 gives 116444736000000000 +
        // 16000000000000000 = 132444736000000000.
        EXPECT_EQ(row.time, kUnixEpochAsFileTime + static_cast<ULONGLONG>(*entry.mtime) * 10000000ull);
        // Matched rows are removed, so the leftover check below sees only entries that were not
        // put in.
        byPath.erase(found);
    }
    // The index holds each entry's size and time as enumerated: what its row reads from
    // the file system (the system files' included).
    const COrvaService::RecordTable& folders = OrvaServiceTestAccess::FolderResult(service);
    const COrvaService::RecordTable& files = OrvaServiceTestAccess::FileResult(service);
    const std::vector<Row> rows = AllRows(service, count);
    for (DWORD i = 0; i < count; ++i)
    {
        // Row i maps to folder record i while i is below the folder count and to file record i
        // minus that count after it, which relies on folders coming first.
        const orva::engine::NodeView node =
            i < folders.count ? orva::engine::NodeView::OfFolder(folders.pointer[i])
                              : orva::engine::NodeView::OfFile(files.pointer[i - folders.count]);
        EXPECT_EQ(node.Size(), rows[i].size) << Utf8(rows[i].name);
        EXPECT_EQ(node.LastWriteTime(), rows[i].time) << Utf8(rows[i].name);
    }
    // What is left are the file system's own entries and the root.
    for (const auto& [path, row] : byPath)
        EXPECT_TRUE(row.name == u"." || row.name.starts_with(u"$") || path.find(u"\\$") != std::u16string::npos)
            << Utf8(path);

    // Keyword queries give what the straightforward algorithm gives.
    const std::vector<Row> all = AllRows(service, service.Query(u"", 0));
    // The expected list keeps the order of the unfiltered result, so the comparison checks row
    // order as well as membership.
    for (const char16_t* keyword : {u"DOCS", u"σίσυφος", u"文件", u"nnnnn", u" ", u"_", u"$", u"e"})
    {
        SCOPED_TRACE(Utf8(keyword));
        std::vector<std::u16string> expected;
        for (const Row& row : all)
        {
            // The match is a case-insensitive substring search, so "DOCS" should find "Docs" and
            // "σίσυφος" should find "ΣΊΣΥΦΟΣ".
            if (StrStrIW(row.name.c_str(), keyword) != nullptr)
                expected.push_back(row.path + u"\\" + row.name);
        }
        std::vector<std::u16string> found;
        for (const Row& row : AllRows(service, service.Query(keyword, 0)))
            found.push_back(row.path + u"\\" + row.name);
        EXPECT_EQ(found, expected);
    }
}

TEST_F(EndToEndTest, TwoImagesBuildInLetterOrderAndRebuildSafely)
{
    // The second image starts its search one letter past the first, so its letter is always
    // higher.
    const char first = Attach("first.img", {{"one", true, 0, 1600000000, {}}, {"one/a.txt", false, 1, {}, {}}});
    const char second = Attach("second.img", {{"two.txt", false, 2, {}, {}}}, static_cast<char>(first + 1));
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    COrvaService service;
    // Volumes are registered highest letter first; the checks below show the build still orders
    // them by letter.
    ASSERT_TRUE(Register(service, second));
    ASSERT_TRUE(Register(service, first));
    const DWORD count = service.CreateDatabase();
    const CChangeJournal* low = OrvaServiceTestAccess::Volume(service, first);
    const CChangeJournal* high = OrvaServiceTestAccess::Volume(service, second);
    // The lower letter's file range starts at 0, and each of its ranges ends exactly where the
    // higher letter's begins.
    EXPECT_EQ(low->GetFileIndexBegin(), 0u);
    EXPECT_EQ(low->GetFileIndexEnd(), high->GetFileIndexBegin());
    EXPECT_EQ(low->GetFolderIndexEnd(), high->GetFolderIndexBegin());
    ASSERT_EQ(service.Query(u"two.txt", 0), 1u);
    const std::u16string secondRoot{static_cast<char16_t>(second), u':'};
    // A file at the root has just the drive, such as "D:", as its path.
    EXPECT_EQ(GetRow(service, 0).path, secondRoot);

    // Rebuilding on the same service must give the same count, and later queries must still
    // resolve paths on the lower volume.
    EXPECT_EQ(service.CreateDatabase(), count);
    ASSERT_EQ(service.Query(u"a.txt", 0), 1u);
    const std::u16string expectedPath = std::u16string{static_cast<char16_t>(first), u':', u'\\'} + u"one";
    EXPECT_EQ(GetRow(service, 0).path, expectedPath);
    EXPECT_EQ(PerfLogLabels().size(), 22u);
}
