// SPDX-License-Identifier: GPL-3.0-or-later
// Load: 10,000 queries with random keywords (ASCII, Chinese, empty, 259 characters,
// control characters) against an image of many entries, rows fetched after each as the
// result view does. Every count is checked against the straightforward algorithm (each
// name as UTF-16, StrStrIW), and the fetched rows against the keyword; the heap does not
// grow with the queries (and LeakSanitizer, in the sanitizer build, finds no leak at
// exit).
//
// The reference, a scan of every name in the test's own code, costs several times the
// engine's query, and the time goes with the number of entries: Load runs the queries
// on 20,000 entries (several pool blocks, both scan threads, every kind of keyword),
// LongLoad on 200,000. LongLoad is labelled "long" for CTest and runs in the full test
// run.
#include "ReliabilityTestSupport.h"

#include "orva/OrvaService.h"
#include "orva/ResultRow.h"
#include "platform/DriveMap.h"
#include "platform/TextConversion.h"

#include <cstdlib>
#include <malloc.h>
#include <random>
#include <unordered_map>
#include <unistd.h>

using namespace orva::reliability;
namespace fs = std::filesystem;

// Bytes the sanitizer's allocator holds, where the program runs under one; the C
// library's count does not see that allocator.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace
{
constexpr std::size_t kShortEntries = 20000;
constexpr std::size_t kLongEntries = 200000;
// ORVA_LOAD_QUERIES lowers the count where each query costs more (the sanitizer build
// runs 2,000); below 2,000 the warm-up blurs the heap check.
int QueryCount()
{
    const char* count = std::getenv("ORVA_LOAD_QUERIES");
    return count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 10000;
}
constexpr DWORD kRowsPerQuery = 8;

const std::vector<std::string> kSyllables{"ka", "to", "ri", "mon", "ex", "Data", "log", "img", "Café", "ΣΊΣ",
                                          "数据", "文件", "名称", "报告", "Report", "read", "me", "_", " ", "ß"};

// `count` entries, one in a hundred a folder in the root, the files spread over them.
std::vector<orva::mkimage::ImageEntry> Entries(std::size_t count)
{
    const std::size_t folders = count / 100;
    std::mt19937 random(20261211);
    std::vector<orva::mkimage::ImageEntry> entries;
    entries.reserve(count);
    for (std::size_t folder = 0; folder < folders; ++folder)
        entries.push_back({"Folder" + std::to_string(folder), true, 0, {}, {}});
    while (entries.size() < count)
    {
        std::string name;
        for (int part = 1 + random() % 4; part > 0; --part)
            name += kSyllables[random() % kSyllables.size()];
        name += std::to_string(entries.size()) + ".txt";
        entries.push_back({"Folder" + std::to_string(random() % folders) + "/" + name, false, entries.size(), {}, {}});
    }
    return entries;
}

std::u16string RandomKeyword(std::mt19937& random, const std::vector<std::u16string>& names)
{
    switch (random() % 8)
    {
    case 0:
        return u"";
    case 1: // 259 characters, the longest keyword the program passes
        return std::u16string(259, static_cast<char16_t>(u'a' + random() % 26));
    case 2: // control characters among letters
        return std::u16string{static_cast<char16_t>(1 + random() % 31), u'a', static_cast<char16_t>(1 + random() % 31)};
    case 3: // Chinese
        return std::u16string{u"数据文件名称报告"[random() % 8]};
    default: // a piece of a stored name, its letters in random case
    {
        const std::u16string& name = names[random() % names.size()];
        const std::size_t start = random() % (name.size() + 1);
        std::u16string piece = name.substr(start, 1 + random() % 4);
        for (char16_t& unit : piece)
            if (random() % 2 && unit < 0x80)
                unit = static_cast<char16_t>(std::toupper(unit));
        return piece;
    }
    }
}

std::size_t HeapInUse()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

struct Fetched
{
    std::u16string name;
    bool folder = false;
};

Fetched Fetch(COrvaService& service, DWORD row)
{
    CResultRow fetched;
    EXPECT_TRUE(FetchResultRow(service, row, &fetched));
    return {fetched.name, fetched.isFolder != 0};
}

// Fetches rows as the view does: the first ones and a few anywhere. Each must hold the
// keyword, and folders come before files.
void FetchSomeRows(COrvaService& service, DWORD count, const std::u16string& keyword, std::mt19937& random)
{
    for (DWORD i = 0; i < std::min(count, kRowsPerQuery); ++i)
    {
        const DWORD row = i < kRowsPerQuery / 2 ? i : random() % count;
        const Fetched fetched = Fetch(service, row);
        ASSERT_NE(StrStrIW(fetched.name.c_str(), keyword.c_str()), nullptr) << Utf8(fetched.name);
        if (row > 0 && fetched.folder)
        {
            ASSERT_TRUE(Fetch(service, row - 1).folder) << "a file before folder row " << row;
        }
    }
}

// An image of Entries(kShortEntries), built once for the suite; its index and every name
// it holds, as the rows give them.
class Load : public Sandbox
{
protected:
    static void SetUpTestSuite() { BuildImage(kShortEntries); }
    static void TearDownTestSuite() { fs::remove_all(s_folder); }
    static void BuildImage(std::size_t entries)
    {
        s_entries = entries;
        s_folder = fs::temp_directory_path() / ("orva-load-" + std::to_string(::getpid()));
        fs::create_directories(s_folder);
        BuildImageOrFail((s_folder / "load.img").string(), Entries(entries));
    }

    // Indexes the image and reads every name back; the image's own names are among them.
    void IndexTheImage()
    {
        const char letter = Attach((s_folder / "load.img").string());
        ASSERT_NE(letter, 0);
        ASSERT_TRUE(m_service.AddVolume(SerialOfLetter(letter), VolumeNameOfLetter(letter).c_str(), 1 << 20,
                                        1 << 16, 0, FALSE));
        const DWORD items = m_service.CreateDatabase();
        ASSERT_GE(items, s_entries);
        ASSERT_EQ(m_service.Query(u"", 0), items);
        m_names.reserve(items);
        for (DWORD row = 0; row < items; ++row)
            m_names.push_back(Fetch(m_service, row).name);
        std::unordered_map<std::u16string, int> present;
        for (const std::u16string& name : m_names)
            ++present[name];
        for (const orva::mkimage::ImageEntry& entry : Entries(s_entries))
            ASSERT_GT(present[Utf16(entry.path.substr(entry.path.rfind('/') + 1))]--, 0) << entry.path;
    }

    // Runs the random queries, each count compared with the reference's, rows fetched
    // after each. The heap is measured after the same query and fetches each time. The
    // first half of the queries warms what the engine and the layers below keep (volume
    // look-ups of the rows, buffers grown to the largest answer), which grows more
    // slowly the longer it runs: on 20,000 entries by about 25,000 bytes over the
    // second 5,000 queries. One leaked allocation per query or fetch would add over 16
    // bytes a query there (80,000 bytes); the bound is half of that.
    void RunRandomQueries()
    {
        const int queries = QueryCount();
        const int warmUp = queries / 2;
        const std::size_t leakBound = 16 * (queries - warmUp) / 2;
        std::size_t heapAfterWarmUp = 0;
        std::mt19937 random(7);
        for (int query = 0; query < queries; ++query)
        {
            if (query == warmUp)
                heapAfterWarmUp = HeapAfterProbe();
            const std::u16string keyword = RandomKeyword(random, m_names);
            const DWORD count = m_service.Query(keyword.c_str(), 0);
            ASSERT_EQ(count, ReferenceCount(keyword)) << "query " << query << ": \"" << Utf8(keyword) << "\"";
            ASSERT_NO_FATAL_FAILURE(FetchSomeRows(m_service, count, keyword, random));
        }
        EXPECT_LT(HeapAfterProbe(), heapAfterWarmUp + leakBound) << "the heap grows with the queries";
    }

private:
    static fs::path s_folder;
    static std::size_t s_entries;
    COrvaService m_service;
    std::vector<std::u16string> m_names;

    DWORD ReferenceCount(const std::u16string& keyword) const
    {
        DWORD count = 0;
        for (const std::u16string& name : m_names)
            count += StrStrIW(name.c_str(), keyword.c_str()) != nullptr ? 1 : 0;
        return count;
    }

    std::size_t HeapAfterProbe()
    {
        const std::u16string probe = u"ri";
        std::mt19937 rows(7);
        FetchSomeRows(m_service, m_service.Query(probe.c_str(), 0), probe, rows);
        return HeapInUse();
    }
};
fs::path Load::s_folder;
std::size_t Load::s_entries = 0;

// The same on Entries(kLongEntries).
class LongLoad : public Load
{
protected:
    static void SetUpTestSuite() { BuildImage(kLongEntries); }
};

TEST_F(Load, TenThousandRandomQueriesAgreeWithTheReferenceAndLeakNothing)
{
    ASSERT_NO_FATAL_FAILURE(IndexTheImage());
    RunRandomQueries();
}

TEST_F(LongLoad, TenThousandRandomQueriesAgreeWithTheReferenceAndLeakNothing)
{
    ASSERT_NO_FATAL_FAILURE(IndexTheImage());
    RunRandomQueries();
}
} // namespace
