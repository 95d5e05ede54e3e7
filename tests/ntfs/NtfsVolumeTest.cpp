// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/Ntfs3g.h"
#include "platform/LastError.h"
#include "TestImage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orva::ntfs::testing
{
namespace
{
using mkimage::ImageEntry;
using mkimage::ImageOptions;
using mkimage::PartitionStyle;

// The partition starts at 1 MiB, which is sector 2048 with 512-byte sectors, the start that the
// mmls check in PartitionAtOneMebibyteOpensAtItsOffset looks for.
constexpr std::uint64_t kPartitionOffset = 1024 * 1024;
// This is the Unix epoch as a FILETIME, counted in 100-nanosecond units. Seconds since the epoch
// times 10,000,000, plus this value, give the FILETIME that GetAttributes is expected to report.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

// At 255 units this is the longest name NTFS allows, so it tests the largest enumeration record
// and the longest path component.
const std::string kLongAscii = std::string(251, 'L') + ".txt"; // 255 units
// The name is 255 copies of one BMP character. That is 255 UTF-16 units on disk but 765 bytes in
// UTF-8, so limits counted in bytes rather than units would refuse it.
std::string LongChinese()
{
    std::string name;
    for (int i = 0; i < 255; ++i)
        name += "漢";
    return name;
}

// Folders, nesting, names in Chinese and with accents, 255-unit names, a file over 4 GiB,
// a folder big enough for a non-resident index, an empty folder; USNs on some entries.
std::vector<ImageEntry> SampleEntries()
{
    // Each entry is tab-separated: the path, the size, the modification time in Unix seconds and
    // the USN, with a trailing slash marking a folder. The tests below rely on report.txt having
    // USN 256, file.bin 512 and 文件.txt 768.
    std::vector<ImageEntry> entries = {
        Entry("docs/"),
        Entry("docs/report.txt\t1234\t1600000000\t256"),
        Entry("docs/sub/deep/file.bin\t5000000000\t1500000000\t512"),
        Entry("中文目录/文件.txt\t42\t1400000000\t768"),
        Entry("Été/café.txt\t10"),
        Entry("naïve résumé.doc\t7"),
        Entry(kLongAscii + "\t1"),
        Entry("中文目录/" + LongChinese() + "/"),
        Entry("empty/"),
    };
    // These files also push the record count past the 300 that EnumerationAgreesWithSleuthkit
    // asserts for fls.
    for (int i = 0; i < 300; ++i)
        entries.push_back(Entry("many/file" + std::to_string(i) + ".dat\t" + std::to_string(i)));
    return entries;
}

// Joins the two 32-bit halves into one 100-nanosecond count, so times can be compared as numbers.
std::uint64_t FileTimeOf(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A failed open is reported as a non-fatal failure together with the error code. The caller still
// gets nullptr and must assert on it itself.
std::unique_ptr<NtfsVolume> OpenOrNull(const std::string& path, std::uint64_t offset = 0)
{
    DWORD error = 0;
    std::unique_ptr<NtfsVolume> volume = NtfsVolume::Open(path, offset, 0, &error);
    EXPECT_NE(volume, nullptr) << "error " << error;
    return volume;
}

// The sample image is built once for the whole suite and shared. Each test then opens its own
// NtfsVolume on it in SetUp, so state held by one volume never carries into another test.
class NtfsVolumeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder();
        s_image = s_folder->File("sample.img");
        ImageOptions options;
        options.output = s_image;
        options.label = "Beispiel";
        std::string error;
        // The build result is stored here rather than asserted, because a failure in
        // SetUpTestSuite would not fail the individual tests. SetUp asserts it instead, so each
        // test reports the build error.
        s_built = mkimage::BuildImage(options, SampleEntries(), &error);
        s_buildError = error;
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        // A fatal assertion in SetUp stops the test before its body runs, so no test runs against
        // a missing image or volume.
        ASSERT_TRUE(s_built) << s_buildError;
        m_volume = OpenOrNull(s_image);
        ASSERT_NE(m_volume, nullptr);
    }

    static TempFolder* s_folder;
    static std::string s_image;
    static bool s_built;
    static std::string s_buildError;
    std::unique_ptr<NtfsVolume> m_volume;
};
TempFolder* NtfsVolumeTest::s_folder = nullptr;
std::string NtfsVolumeTest::s_image;
bool NtfsVolumeTest::s_built = false;
std::string NtfsVolumeTest::s_buildError;

TEST_F(NtfsVolumeTest, EnumerationGivesEveryEntryOnceWithItsParentAndKind)
{
    const std::vector<EnumeratedRecord> records = EnumerateAll(*m_volume, 65536);
    const std::map<std::string, EnumeratedRecord> paths = ByPath(records);
    // The path map must hold every record but one, and no more. A second record under the same
    // path or another record without a path would break this count.
    EXPECT_EQ(paths.size() + 1, records.size()) << "two records with one path, or a record without a path";

    std::set<std::uint64_t> numbers;
    for (const EnumeratedRecord& record : records)
        EXPECT_TRUE(numbers.insert(RecordNumber(record.frn)).second) << record.name;

    std::map<std::string, bool> expected; // path: is a folder
    for (const ImageEntry& entry : SampleEntries())
    {
        expected[entry.path] = entry.directory;
        // Each ancestor of a path is expected as a folder. For example, "docs/sub/deep/file.bin"
        // adds "docs", "docs/sub" and "docs/sub/deep".
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1))
            expected[entry.path.substr(0, slash)] = true; // folders made as ancestors
    }
    for (const auto& [path, directory] : expected)
    {
        const auto found = paths.find(path);
        ASSERT_NE(found, paths.end()) << path;
        EXPECT_EQ((found->second.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, directory) << path;
        EXPECT_NE(found->second.frn >> 48, 0u) << path << ": the sequence number belongs in the top 16 bits";
    }
    for (const auto& [path, record] : paths)
        EXPECT_TRUE(expected.count(path) || path[0] == '$') << "unexpected entry " << path;
    EXPECT_EQ(paths.at("docs/report.txt").usn, 256);
}

TEST_F(NtfsVolumeTest, EnumerationAgreesWithSleuthkit)
{
    // Runs only where sleuthkit's fls is installed. Its recursive listing with full paths serves
    // as an independent reading of the same image.
    if (std::system("command -v fls >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sleuthkit's fls is not installed";
    std::unique_ptr<FILE, int (*)(FILE*)> fls(::popen(("fls -r -p -u '" + s_image + "'").c_str(), "r"),
                                              ::pclose);
    ASSERT_NE(fls, nullptr);
    // Lines read "r/r 64-128-2:\tdocs/a.txt"; named streams of system files add ":$Name".
    // fls may print a record twice, once with its long path cut short.
    std::map<std::uint64_t, std::set<std::string>> expected;
    char line[4096];
    while (std::fgets(line, sizeof line, fls.get()) != nullptr)
    {
        std::string text(line);
        const std::size_t tab = text.find('\t');
        // Lines without a tab are skipped, as is the virtual $OrphanFiles folder, which is not a
        // directory on the volume.
        if (tab == std::string::npos || text.find("$OrphanFiles") != std::string::npos)
            continue;
        std::string path = text.substr(tab + 1);
        path.erase(path.find_last_not_of("\r\n") + 1);
        if (const std::size_t stream = path.find(':'); stream != std::string::npos)
            path.erase(stream);
        // substr(4) skips the four-character type prefix, and stoull stops at the first '-', so
        // "r/r 64-128-2:" gives record 64. Paths are gathered per record because fls can print a
        // record twice.
        expected[std::stoull(text.substr(4))].insert(path);
    }
    ASSERT_GT(expected.size(), 300u);

    std::set<std::uint64_t> enumerated;
    for (const auto& [path, record] : ByPath(EnumerateAll(*m_volume, 65536)))
    {
        const std::uint64_t number = RecordNumber(record.frn);
        enumerated.insert(number);
        // Each path the enumeration gives must be one fls printed for that record. The set
        // comparison below then checks that neither side has records the other lacks.
        EXPECT_TRUE(expected.count(number) && expected.at(number).count(path)) << number << " " << path;
    }
    std::set<std::uint64_t> listed;
    for (const auto& [number, paths] : expected)
        listed.insert(number);
    EXPECT_EQ(enumerated, listed);
}

TEST_F(NtfsVolumeTest, SmallBuffersContinueWhereTheLastCallStopped)
{
    const std::vector<EnumeratedRecord> whole = EnumerateAll(*m_volume, 65536);
    // 600 holds the header and one record with a 255-unit name (576 bytes); 617 is not
    // a multiple of 8.
    for (const DWORD size : {600u, 617u, 2000u, 4096u})
    {
        SCOPED_TRACE(size);
        // Concatenated across calls, the small-buffer results must match the single 64 KiB pass
        // record for record. Any call that drops or repeats a record at a buffer boundary breaks
        // this.
        const std::vector<EnumeratedRecord> pieces = EnumerateAll(*m_volume, size);
        ASSERT_EQ(pieces.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i)
        {
            EXPECT_EQ(pieces[i].frn, whole[i].frn);
            EXPECT_EQ(pieces[i].name, whole[i].name);
        }
    }
}

TEST_F(NtfsVolumeTest, RestartInTheMiddleGivesTheRestFromThatRecord)
{
    const std::vector<EnumeratedRecord> whole = EnumerateAll(*m_volume, 65536);
    const EnumeratedRecord& middle = whole[whole.size() / 2];
    // The sequence number in the top bits is ignored: only the record number counts.
    for (const std::uint64_t start : {middle.frn, RecordNumber(middle.frn)})
    {
        // The rest must start at the middle record itself and run to the end. With 350 records,
        // index 175 is the start and 175 records are expected.
        const std::vector<EnumeratedRecord> rest = EnumerateAll(*m_volume, 4096, start);
        ASSERT_EQ(rest.size(), whole.size() - whole.size() / 2);
        EXPECT_EQ(rest.front().frn, middle.frn);
        EXPECT_EQ(rest.back().frn, whole.back().frn);
    }
}

TEST_F(NtfsVolumeTest, BufferTooSmallForOneRecordIsRefused)
{
    std::array<std::uint8_t, 80> buffer{};
    // bytes starts at 1 so that the check below shows the refusal actually writes 0 to it.
    DWORD bytes = 1;
    const MFT_ENUM_DATA_V0 fromTheStart{0, 0, kAnyUsn};
    // The first record, $MFT (4 units of name), takes 72 bytes after the 8-byte header.
    for (const DWORD size : {0u, 7u, 8u, 79u})
    {
        EXPECT_FALSE(m_volume->EnumUsnData(fromTheStart, buffer.data(), size, &bytes)) << size;
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << size;
        EXPECT_EQ(bytes, 0u);
    }
    EXPECT_TRUE(m_volume->EnumUsnData(fromTheStart, buffer.data(), 80, &bytes));
    EXPECT_EQ(bytes, 80u);
}

TEST_F(NtfsVolumeTest, EndOfTableFailsWithHandleEof)
{
    std::vector<std::uint8_t> buffer(65536);
    DWORD bytes = 0;
    const std::vector<EnumeratedRecord> whole = EnumerateAll(*m_volume, 65536);
    // Both the first record number past the last one found and a far larger one must end the
    // enumeration the same way.
    for (const std::uint64_t start : {RecordNumber(whole.back().frn) + 1, std::uint64_t{1} << 40})
    {
        // The last error is cleared first, so an ERROR_HANDLE_EOF left over from an earlier call
        // cannot satisfy the check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(m_volume->EnumUsnData({start, 0, kAnyUsn}, buffer.data(), 65536, &bytes));
        EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    }
}

TEST_F(NtfsVolumeTest, UsnRangeIsHonouredAtBothEnds)
{
    struct Case
    {
        USN low, high;
        std::set<std::string> names;
    };
    // Both bounds are inclusive. 256..768 takes all three entries with a USN, while 257..767 and
    // 512..512 keep only file.bin. The 769 case also shows that no other record has a USN above
    // 768.
    const Case cases[] = {
        {256, 768, {"report.txt", "file.bin", "文件.txt"}},
        {257, 767, {"file.bin"}},
        {512, 512, {"file.bin"}},
        {769, kAnyUsn, {}},
    };
    for (const Case& c : cases)
    {
        std::set<std::string> names;
        for (const EnumeratedRecord& record : EnumerateAll(*m_volume, 65536, 0, c.low, c.high))
        {
            names.insert(record.name);
            EXPECT_GE(record.usn, c.low);
            EXPECT_LE(record.usn, c.high);
        }
        EXPECT_EQ(names, c.names) << c.low << ".." << c.high;
    }
    EXPECT_EQ(m_volume->HighestUsn(), 768);
}

// Everything one call gives: its result, the last error, the byte count and every byte
// of the output buffer (which starts filled with 0xA5).
struct CallOutcome
{
    BOOL result = FALSE;
    DWORD error = 0;
    DWORD bytes = 0;
    std::vector<std::uint8_t> output;
    // The defaulted comparison includes every byte of output. Bytes written past the reported
    // count, or a buffer left as it was, count as a difference too.
    bool operator==(const CallOutcome&) const = default;
};

CallOutcome Call(NtfsVolume& volume, const MFT_ENUM_DATA_V0& request, DWORD size)
{
    CallOutcome outcome;
    // The output buffer, byte count and last error all start at known values. An output the call
    // leaves untouched therefore shows up in the comparison as well as one it sets.
    outcome.output.assign(size, 0xA5);
    DWORD bytes = 0xFFFF;
    SetLastError(0x1234);
    outcome.result = volume.EnumUsnData(request, outcome.output.data(), size, &bytes);
    outcome.error = GetLastError();
    outcome.bytes = bytes;
    return outcome;
}

// On success, the first 8 bytes of the output are the start record number for the next call. A
// failed call gives 0.
std::uint64_t NextOf(const CallOutcome& outcome)
{
    std::uint64_t next = 0;
    if (outcome.result)
        std::memcpy(&next, outcome.output.data(), sizeof next);
    return next;
}

// Steps of a request sequence on one volume object. kFollow asks from where the last
// answer said to continue; kAt from a given FRN; kOther makes the other calls between.
struct Step
{
    enum Kind
    {
        kFollow,
        kAt,
        kOther
    } kind;
    // By default a step is one call with a 600-byte buffer, starting from record 0, over the full
    // USN range.
    int times = 1;
    DWORD size = 600;
    std::uint64_t frn = 0;
    USN low = 0;
    USN high = kAnyUsn;
};

// Each answer of a volume that has seen other requests before (and keeps the last batch
// of records it read) must be the one a volume opened for that request alone gives, byte
// for byte, whatever the order of requests.
TEST_F(NtfsVolumeTest, EveryAnswerIsTheOneAFreshVolumeGives)
{
    // Each call on a volume with a history is compared with the same call on a new volume. Any
    // answer that depends on earlier requests, or on the batch of records the volume kept, shows
    // up as a difference.
    const std::vector<EnumeratedRecord> whole = EnumerateAll(*m_volume, 65536);
    const std::uint64_t middle = whole[whole.size() / 2].frn; // sequence number in the top bits
    const std::uint64_t last = RecordNumber(whole.back().frn);
    const struct
    {
        const char* label;
        std::vector<Step> steps;
    } sequences[] = {
        {"to the end and past it", {{Step::kFollow, 400}, {Step::kAt, 1, 600, last + 1}, {Step::kFollow, 2}}},
        {"back to the start", {{Step::kFollow, 5}, {Step::kAt, 1, 600, 0}, {Step::kFollow, 5}}},
        {"the same request again", {{Step::kFollow, 3}, {Step::kAt, 1, 600, 40}, {Step::kAt, 1, 600, 40}}},
        {"other sizes", {{Step::kFollow, 3, 1000}, {Step::kFollow, 3, 4096}, {Step::kFollow, 3, 1000}}},
        {"another USN range",
         {{Step::kFollow, 3, 96},
          {Step::kAt, 1, 96, 0, 256, kAnyUsn}, // one record an answer: report.txt
          {Step::kFollow, 2, 96, 0, 256, 600},
          {Step::kAt, 1, 96, 0, 0, 768},
          {Step::kFollow, 400, 96, 0, 1, 768}}},
        {"a start with a sequence number", {{Step::kAt, 1, 2000, middle}, {Step::kFollow, 10, 2000}}},
        {"a buffer too small midway", {{Step::kFollow, 4}, {Step::kFollow, 1, 79}, {Step::kFollow, 4}}},
        {"other calls between", {{Step::kFollow, 3}, {Step::kOther}, {Step::kFollow, 3}, {Step::kOther}}},
        {"one record per answer", {{Step::kFollow, 400, 80}}},
    };
    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE(sequence.label);
        std::unique_ptr<NtfsVolume> volume = OpenOrNull(s_image);
        ASSERT_NE(volume, nullptr);
        std::uint64_t next = 0;
        int call = 0;
        for (const Step& step : sequence.steps)
        {
            for (int i = 0; i < step.times; ++i, ++call)
            {
                if (step.kind == Step::kOther)
                {
                    EXPECT_EQ(volume->HighestUsn(), 768);
                    WIN32_FILE_ATTRIBUTE_DATA data{};
                    EXPECT_TRUE(volume->GetAttributes("/docs/report.txt", &data));
                    continue;
                }
                // kAt uses the step's own start. kFollow uses the last successful answer, so after
                // a refused or end-of-table call it repeats the previous start.
                const MFT_ENUM_DATA_V0 request{step.kind == Step::kAt ? step.frn : next, step.low, step.high};
                const CallOutcome got = Call(*volume, request, step.size);
                // Opening a new volume for each call gives the expected answer no history at all.
                std::unique_ptr<NtfsVolume> fresh = OpenOrNull(s_image);
                ASSERT_NE(fresh, nullptr);
                const CallOutcome expected = Call(*fresh, request, step.size);
                ASSERT_TRUE(got == expected)
                    << "call " << call << " from " << request.StartFileReferenceNumber << ": " << got.result
                    << "/" << got.error << "/" << got.bytes << ", alone " << expected.result << "/"
                    << expected.error << "/" << expected.bytes;
                if (got.result)
                    next = NextOf(got);
            }
        }
    }
}

TEST_F(NtfsVolumeTest, EnumerationsFromSeveralThreadsEachGetTheirOwnAnswers)
{
    const std::vector<EnumeratedRecord> expected = EnumerateAll(*m_volume, 65536);
    // Each thread writes only its own slot, so no lock is needed for the results.
    std::vector<EnumeratedRecord> results[3];
    const DWORD sizes[3] = {600, 1000, 4096};
    std::unique_ptr<NtfsVolume> shared = OpenOrNull(s_image);
    ASSERT_NE(shared, nullptr);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&, i] { results[i] = EnumerateAll(*shared, sizes[i]); });
        for (std::thread& thread : threads)
            thread.join();
    }
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(sizes[i]);
        // Each thread must get the whole enumeration in single-threaded order. If the calls
        // interleaving on one volume disturbed each other's continuation, a thread would miss or
        // repeat records.
        ASSERT_EQ(results[i].size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k)
        {
            EXPECT_EQ(results[i][k].frn, expected[k].frn);
            EXPECT_EQ(results[i][k].name, expected[k].name);
        }
    }
}

TEST_F(NtfsVolumeTest, GetAttributesGivesSizeTimeAndKind)
{
    struct Case
    {
        std::string path;
        std::uint64_t size;
        std::int64_t mtime; // 0: not checked
        bool directory;
    };
    // The third path has no leading slash, so GetAttributes must accept it too. Folders are
    // expected to report size 0.
    const Case cases[] = {
        {"/docs/report.txt", 1234, 1600000000, false},
        {"/docs/sub/deep/file.bin", 5000000000, 1500000000, false},
        {"中文目录/文件.txt", 42, 1400000000, false},
        {"/" + kLongAscii, 1, 0, false},
        {"/docs", 0, 0, true},
        {"/中文目录/" + LongChinese(), 0, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(m_volume->GetAttributes(c.path, &data));
        EXPECT_EQ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, c.size);
        EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
        if (c.mtime != 0)
        {
            // For report.txt the expected value is 1600000000 * 10^7 + 116444736000000000 =
            // 132444736000000000.
            EXPECT_EQ(FileTimeOf(data.ftLastWriteTime),
                      static_cast<std::uint64_t>(c.mtime * 10000000 + kUnixEpochAsFileTime));
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_FALSE(m_volume->GetAttributes("/docs/missing.txt", &data));
    // A missing name makes GetAttributes fail with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A folder found once is not walked to from the root again: later look-ups answer as
// a volume that knows no folder yet does, hits and misses alike (a name missing from a
// known folder, a path through a file, a name in another case).
TEST_F(NtfsVolumeTest, GetAttributesAnswersAlikeOnceItKnowsTheFolders)
{
    // The list covers a hit, another case, a deep file, a folder, a missing name in a known
    // folder, a path through a file, an unknown folder and a path without a slash. Whatever a new
    // volume answers for each, m_volume must answer the same.
    const std::string paths[] = {"/docs/report.txt",       "/DOCS/Report.TXT",  "/docs/sub/deep/file.bin",
                                 "/docs/sub/deep",         "/docs/missing.txt", "/docs/report.txt/inside",
                                 "/nowhere/report.txt",    "中文目录/文件.txt", "/docs"};
    // The second pass runs after m_volume has already resolved every folder once. This is where
    // answers from known folders get compared with the root walk of a new volume.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const std::string& path : paths)
        {
            SCOPED_TRACE(path);
            const std::unique_ptr<NtfsVolume> fresh = OpenOrNull(s_image);
            ASSERT_NE(fresh, nullptr);
            WIN32_FILE_ATTRIBUTE_DATA expected{};
            const BOOL expectedFound = fresh->GetAttributes(path, &expected);
            const DWORD expectedError = expectedFound ? 0 : GetLastError();
            WIN32_FILE_ATTRIBUTE_DATA data{};
            ASSERT_EQ(m_volume->GetAttributes(path, &data), expectedFound);
            if (!expectedFound)
            {
                EXPECT_EQ(GetLastError(), expectedError);
                continue;
            }
            EXPECT_EQ(data.dwFileAttributes, expected.dwFileAttributes);
            EXPECT_EQ(data.nFileSizeLow, expected.nFileSizeLow);
            EXPECT_EQ(data.nFileSizeHigh, expected.nFileSizeHigh);
            EXPECT_EQ(FileTimeOf(data.ftLastWriteTime), FileTimeOf(expected.ftLastWriteTime));
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_FALSE(m_volume->GetAttributes("/docs/report.txt/inside", &data));
    EXPECT_TRUE(m_volume->GetAttributes("/docs/sub/deep/file.bin", &data));
    // 5,000,000,000 is 2^32 + 705,032,704, so the high half is 1.
    EXPECT_EQ(data.nFileSizeHigh, 1u); // 5,000,000,000 bytes
}

TEST_F(NtfsVolumeTest, VolumeFactsComeFromTheBootSectorAndRoot)
{
    const std::vector<char> image = ReadBytes(s_image);
    ASSERT_GT(image.size(), 0x50u);
    DWORD serial = 0;
    // The serial number is read from offset 0x48 of the boot sector, and only the low 4 bytes are
    // compared with SerialNumber.
    std::memcpy(&serial, image.data() + 0x48, 4);
    EXPECT_EQ(m_volume->SerialNumber(), serial);
    EXPECT_EQ(m_volume->Label(), u"Beispiel");
    // The volume size must fall within 64 KiB below the image size.
    EXPECT_GT(m_volume->SizeBytes(), image.size() - 64 * 1024);
    EXPECT_LE(m_volume->SizeBytes(), image.size());
    const std::uint64_t root = m_volume->RootFileReferenceNumber();
    EXPECT_EQ(RecordNumber(root), 5u);
    for (const EnumeratedRecord& record : EnumerateAll(*m_volume, 65536))
    {
        if (record.name == "docs")
        {
            // The parent of "docs" must be the whole root reference, sequence number included, not
            // just record 5.
            EXPECT_EQ(record.parentFrn, root);
        }
    }
    USN_JOURNAL_DATA_V0 journal{};
    EXPECT_FALSE(m_volume->QueryOnDiskJournal(&journal)) << "mkntfs makes no journal";
}

TEST_F(NtfsVolumeTest, ImageBytesStayUnchanged)
{
    // The image's bytes and modification time are taken before a volume uses every kind of call
    // and is destroyed, and compared afterwards.
    const std::vector<char> before = ReadBytes(s_image);
    struct stat statusBefore = {};
    ASSERT_EQ(::stat(s_image.c_str(), &statusBefore), 0);
    {
        std::unique_ptr<NtfsVolume> volume = OpenOrNull(s_image);
        ASSERT_NE(volume, nullptr);
        EnumerateAll(*volume, 1000);
        volume->HighestUsn();
        WIN32_FILE_ATTRIBUTE_DATA data{};
        volume->GetAttributes("/docs/report.txt", &data);
        USN_JOURNAL_DATA_V0 journal{};
        volume->QueryOnDiskJournal(&journal);
    }
    struct stat statusAfter = {};
    ASSERT_EQ(::stat(s_image.c_str(), &statusAfter), 0);
    EXPECT_EQ(statusAfter.st_mtim.tv_sec, statusBefore.st_mtim.tv_sec);
    EXPECT_EQ(statusAfter.st_mtim.tv_nsec, statusBefore.st_mtim.tv_nsec);
    EXPECT_TRUE(ReadBytes(s_image) == before) << "the image was written to";
}

// Writes content and then extends the file to size. For example, "" with 4 MiB gives 4 MiB of
// zeros. A size below the content length keeps the content whole. A failed ASSERT only returns
// from this helper.
void WriteFile(const std::string& path, const std::string& content, off_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::ftruncate(fd, std::max<off_t>(size, static_cast<off_t>(content.size()))), 0);
    ::close(fd);
}

TEST(NtfsVolumeOpenTest, WhatIsNotNtfsIsRefused)
{
    TempFolder folder;
    const std::string zeros = folder.File("zeros.img");
    const std::string text = folder.File("text.txt");
    const std::string empty = folder.File("empty.img");
    WriteFile(zeros, "", 4 << 20);
    WriteFile(text, "NTFS is not here\n", 0);
    WriteFile(empty, "", 0);
    // An NTFS boot sector with nothing behind it, and an image cut short.
    ImageOptions options;
    options.output = folder.File("whole.img");
    ASSERT_NO_FATAL_FAILURE(BuildOrFail(options, {Entry("a.txt")}));
    const std::vector<char> whole = ReadBytes(options.output);
    const std::string bootOnly = folder.File("boot-only.img");
    const std::string cut = folder.File("cut.img");
    // boot-only.img keeps the real first 512 bytes at the full image size, with zeros behind them.
    // cut.img keeps only the first 64 KiB.
    WriteFile(bootOnly, std::string(whole.data(), 512), static_cast<off_t>(whole.size()));
    WriteFile(cut, std::string(whole.data(), 64 * 1024), 0);
    struct Case
    {
        std::string path;
        std::uint64_t offset;
        DWORD error;
    };
    const Case cases[] = {
        {zeros, 0, ERROR_UNRECOGNIZED_VOLUME},
        {text, 0, ERROR_UNRECOGNIZED_VOLUME},
        {empty, 0, ERROR_UNRECOGNIZED_VOLUME},
        {zeros, 8 << 20, ERROR_UNRECOGNIZED_VOLUME}, // offset past the end
        {bootOnly, 0, ERROR_UNRECOGNIZED_VOLUME},
        {cut, 0, ERROR_UNRECOGNIZED_VOLUME},
        {folder.File("missing.img"), 0, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases)
    {
        DWORD error = 0;
        EXPECT_EQ(NtfsVolume::Open(c.path, c.offset, 0, &error), nullptr) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
}

TEST(NtfsVolumePartitionTest, PartitionAtOneMebibyteOpensAtItsOffset)
{
    for (const PartitionStyle style : {PartitionStyle::Mbr, PartitionStyle::Gpt})
    {
        SCOPED_TRACE(style == PartitionStyle::Mbr ? "mbr" : "gpt");
        TempFolder folder;
        ImageOptions options;
        options.output = folder.File("disk.img");
        options.partition = style;
        ASSERT_NO_FATAL_FAILURE(BuildOrFail(options, {Entry("a/"), Entry("a/中.txt\t5")}));

        DWORD error = 0;
        // Offset 0 reads the partition table, which must be refused. The volume opens only at the
        // partition's 1 MiB offset.
        EXPECT_EQ(NtfsVolume::Open(options.output, 0, 0, &error), nullptr) << "the disk itself is not NTFS";
        EXPECT_EQ(error, ERROR_UNRECOGNIZED_VOLUME);
        std::unique_ptr<NtfsVolume> volume = OpenOrNull(options.output, kPartitionOffset);
        ASSERT_NE(volume, nullptr);
        const std::map<std::string, EnumeratedRecord> paths = ByPath(EnumerateAll(*volume, 65536));
        EXPECT_TRUE(paths.count("a/中.txt"));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(volume->GetAttributes("/a/中.txt", &data));
        EXPECT_EQ(data.nFileSizeLow, 5u);
        if (std::system("command -v mmls >/dev/null 2>&1") == 0)
        {
            // mmls prints start sectors with leading zeros, and 2048 is 1 MiB divided by 512.
            const std::string command = "mmls '" + options.output + "' | grep -q '0000002048'";
            EXPECT_EQ(std::system(command.c_str()), 0) << "sleuthkit finds no partition at sector 2048";
        }
    }
}

TEST(NtfsVolumeJournalTest, OnDiskJournalIsReported)
{
    TempFolder folder;
    ImageOptions options;
    options.output = folder.File("journal.img");
    // The journal values below are the ones the image builder is expected to write. The 4000
    // checked later is the USN given to c.txt in its entry.
    options.usnJournal = true;
    options.journalId = 0x1D2C3B4A59687;
    ASSERT_NO_FATAL_FAILURE(BuildOrFail(options, {Entry("a.txt"), Entry("b.txt"), Entry("c.txt\t\t\t4000")}));
    std::unique_ptr<NtfsVolume> volume = OpenOrNull(options.output);
    ASSERT_NE(volume, nullptr);
    USN_JOURNAL_DATA_V0 journal{};
    ASSERT_TRUE(volume->QueryOnDiskJournal(&journal));
    EXPECT_EQ(journal.UsnJournalID, 0x1D2C3B4A59687u);
    EXPECT_EQ(journal.MaximumSize, 32u << 20);
    EXPECT_EQ(journal.AllocationDelta, 8u << 20);
    EXPECT_EQ(volume->HighestUsn(), 4000);
    EXPECT_GT(journal.NextUsn, volume->HighestUsn());
    EXPECT_LE(journal.FirstUsn, journal.NextUsn);
    // Every entry's USN lies below NextUsn, so the engine's [0, NextUsn] request sees all.
    const std::map<std::string, EnumeratedRecord> paths =
        ByPath(EnumerateAll(*volume, 65536, 0, 0, journal.NextUsn));
    for (const char* name : {"a.txt", "b.txt", "c.txt", "$Extend/$UsnJrnl"})
        EXPECT_TRUE(paths.count(name)) << name;
    EXPECT_GT(paths.at("b.txt").usn, paths.at("a.txt").usn);
}

// Moves the $FILE_NAME of `path` out of its base record into an extension record, as
// NTFS does when a record overflows (many hard links, long attribute lists).
void MoveFileNameToExtension(const std::string& image, const char* path)
{
    // The image is mounted read-write through libntfs-3g. An attribute list is added first,
    // because an attribute held in another record has to be listed in it. Then the unnamed
    // $FILE_NAME is found and moved out of the base record.
    ntfs_volume* volume = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
    ASSERT_NE(volume, nullptr);
    ntfs_inode* inode = ntfs_pathname_to_inode(volume, nullptr, path);
    ASSERT_NE(inode, nullptr);
    ASSERT_EQ(ntfs_inode_add_attrlist(inode), 0);
    ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(inode, nullptr);
    ASSERT_EQ(ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, search), 0);
    EXPECT_EQ(ntfs_attr_record_move_away(search, 0), 0);
    ntfs_attr_put_search_ctx(search);
    EXPECT_EQ(ntfs_inode_close(inode), 0);
    EXPECT_EQ(ntfs_umount(volume, ntfs_bool(0)), 0);
}

// The base record of `path` has an attribute list and no $FILE_NAME of its own.
bool BaseRecordHasNoName(const std::string& image, const char* path)
{
    // Mounts read-only and walks the attribute records of the base record only, up to AT_END. The
    // result is true only if a list is present and no $FILE_NAME is.
    ntfs_volume* volume = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
    ntfs_inode* inode = volume ? ntfs_pathname_to_inode(volume, nullptr, path) : nullptr;
    bool attributeList = false;
    bool fileName = false;
    if (inode != nullptr)
    {
        for (auto* attr = reinterpret_cast<ATTR_RECORD*>(reinterpret_cast<u8*>(inode->mrec) +
                                                         inode->mrec->attrs_offset);
             attr->type != AT_END;
             attr = reinterpret_cast<ATTR_RECORD*>(reinterpret_cast<u8*>(attr) + attr->length))
        {
            attributeList = attributeList || attr->type == AT_ATTRIBUTE_LIST;
            fileName = fileName || attr->type == AT_FILE_NAME;
        }
        ntfs_inode_close(inode);
    }
    if (volume != nullptr)
        ntfs_umount(volume, ntfs_bool(0));
    return attributeList && !fileName;
}

TEST(NtfsVolumeExtensionTest, NameInAnExtensionRecordIsFound)
{
    TempFolder folder;
    ImageOptions options;
    options.output = folder.File("extension.img");
    ASSERT_NO_FATAL_FAILURE(BuildOrFail(options, {Entry("dir/"), Entry("dir/moved name.txt\t3")}));
    ASSERT_NO_FATAL_FAILURE(MoveFileNameToExtension(options.output, "/dir/moved name.txt"));
    ASSERT_TRUE(BaseRecordHasNoName(options.output, "/dir/moved name.txt"))
        << "the fixture did not move the name";

    std::unique_ptr<NtfsVolume> volume = OpenOrNull(options.output);
    ASSERT_NE(volume, nullptr);
    const std::vector<EnumeratedRecord> records = EnumerateAll(*volume, 65536);
    const std::map<std::string, EnumeratedRecord> paths = ByPath(records);
    ASSERT_TRUE(paths.count("dir/moved name.txt"));
    // The name must be found through the extension record and keep its parent. The count check
    // shows the extension record does not appear as an entry of its own.
    EXPECT_EQ(paths.at("dir/moved name.txt").parentFrn, paths.at("dir").frn);
    EXPECT_EQ(paths.size() + 1, records.size()) << "the extension record must not be listed by itself";
}

// Overwrites the length of the first attribute of MFT record `number` (the MFT of a
// fresh small image is one contiguous run).
void DamageRecord(const std::string& image, std::uint64_t number, std::uint32_t length)
{
    const std::vector<char> bytes = ReadBytes(image);
    std::int64_t mftCluster = 0;
    // The boot sector holds the MFT's starting cluster at 0x30 and the sectors per cluster at
    // 0x0D. Record n then lies at cluster * size + n * 1024. For example, cluster 4 with a
    // 4096-byte cluster size puts record 64 at 16384 + 65536 = 81920.
    std::memcpy(&mftCluster, bytes.data() + 0x30, 8);
    // The cast to uint8_t keeps a sectors-per-cluster byte above 127 from turning negative through
    // a signed char.
    const std::uint64_t clusterSize = static_cast<std::uint8_t>(bytes[0x0D]) * 512u;
    const std::uint64_t record = static_cast<std::uint64_t>(mftCluster) * clusterSize + number * 1024;
    std::uint16_t attrsOffset = 0;
    std::memcpy(&attrsOffset, bytes.data() + record + 0x14, 2);
    const int fd = ::open(image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The length field sits 4 bytes into the first attribute, whose offset is read from 0x14 of
    // that record.
    ASSERT_EQ(::pwrite(fd, &length, 4, static_cast<off_t>(record + attrsOffset + 4)), 4);
    ::close(fd);
}

TEST(NtfsVolumeDamageTest, DamagedRecordIsSkippedAndTheRestFollows)
{
    // The bad lengths are zero, one far past the record, 1000 (a multiple of 8 but overrunning a
    // 1024-byte record from the attribute offset), and 13 (not a multiple of 8).
    for (const std::uint32_t badLength : {0u, 0x7FFFFFF8u, 1000u, 13u})
    {
        SCOPED_TRACE(badLength);
        TempFolder folder;
        ImageOptions options;
        options.output = folder.File("damaged.img");
        ASSERT_NO_FATAL_FAILURE(BuildOrFail(options, {Entry("a.txt"), Entry("b.txt"), Entry("c.txt")}));
        std::uint64_t bNumber = 0;
        {
            std::unique_ptr<NtfsVolume> volume = OpenOrNull(options.output);
            ASSERT_NE(volume, nullptr);
            // The record number is read from the undamaged image, and that volume is closed at the
            // end of the block before the image is written.
            bNumber = RecordNumber(ByPath(EnumerateAll(*volume, 65536)).at("b.txt").frn);
        }
        ASSERT_NO_FATAL_FAILURE(DamageRecord(options.output, bNumber, badLength));
        std::unique_ptr<NtfsVolume> volume = OpenOrNull(options.output);
        ASSERT_NE(volume, nullptr);
        const std::map<std::string, EnumeratedRecord> paths = ByPath(EnumerateAll(*volume, 65536));
        EXPECT_TRUE(paths.count("a.txt"));
        // Only the damaged record disappears. The records before and after it must still be
        // enumerated.
        EXPECT_FALSE(paths.count("b.txt"));
        EXPECT_TRUE(paths.count("c.txt"));
    }
}
} // namespace
} // namespace orva::ntfs::testing
