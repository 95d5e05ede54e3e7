// SPDX-License-Identifier: GPL-3.0-or-later
// Micro-benchmarks of OrvaCore's hot paths on one NTFS image of the benchmark tree:
//   Enumerate      FSCTL_ENUM_USN_DATA over the whole volume, names not decoded
//   PlaceRecords   the records of captured enumeration answers into a fresh service
//   BuildPhase     each timed phase of CreateDatabase, as Perf.log reports it (the
//                  sorts and the linking are internal steps; the engine times them)
//   NameSort       the file table, in enumeration order, into name order: by the
//                  radix sort of the build, and by std::sort with NameCompareFunction
//                  (what the build falls back to without working memory)
//   ParentLookup   every entry's parent FRN resolved over the FRN-sorted folders: by
//                  the record-number table of the build (made afresh each time), and
//                  by FindParentNode's binary search
//   Query          the full name scan per keyword kind
//   GetResultItem  one row of the all-entries result
//   MatchScan      the per-name keyword match alone, one thread, over the generated
//                  names laid out as the engine's name scan lays them out
//   RunScan        the run scan (NameMatcher::MatchRun), one thread, over the generated
//                  names in runs of 64 KiB: /0 in records with the file record's header
//                  before each name, as the index holds them; /1 each name after its
//                  2-byte length only, as a names area apart from the headers would
//                  hold them (what such a layout would save the scan); /…/1 with 32-byte
//                  compares where the processor has AVX2, /…/0 with 16-byte ones
//   RunScanFloor   memchr for an absent byte over the same names, one thread
//
// The image: ORVA_BENCH_IMAGE when set, else one of ORVA_BENCH_ENTRIES (default 100,000)
// entries built in a scratch folder under /tmp on first use. MatchScan needs no image: it
// generates ORVA_BENCH_NAMES (default 1,000,000) entries' names itself. The drive map, journal
// store and Perf.log live in that scratch folder, never in the user's own, and the
// folder is removed when the program ends.
#include "FolderLookup.h"
#include "ImageBuilder.h"
#include "IndexRecords.h"
#include "NameGenerator.h"
#include "NameMatcher.h"
#include "NameSort.h"
#include "orva/OrvaService.h"
#include "orva/ResultRow.h"
#include "platform/ChangeJournalControl.h"
#include "platform/DriveMap.h"
#include "platform/File.h"
#include "platform/TextConversion.h"
#include "platform/Thread.h"
#include "platform/Volume.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct OrvaServiceTestAccess
{
    static CChangeJournal* Volume(const COrvaService& s, char letter) { return s.m_volumes[letter - 'A']; }
    static DWORD Place(COrvaService& s, std::vector<BYTE>& answer, CChangeJournal* journal)
    {
        return s.ParseRecordFromUsn(answer.data(), static_cast<DWORD>(answer.size()), journal);
    }
    static COrvaService::RecordTable& FolderIndex(COrvaService& s) { return s.m_folderIndex; }
    static COrvaService::RecordTable& FileIndex(COrvaService& s) { return s.m_fileIndex; }
    static int NameCompare(void* context, const void* left, const void* right)
    {
        return COrvaService::NameCompareFunction(context, left, right);
    }
    static BYTE* FindParentNode(COrvaService& s, ULONGLONG frn, CChangeJournal* journal)
    {
        return s.FindParentNode(frn, journal);
    }
};

namespace
{
namespace fs = std::filesystem;
constexpr DWORD kEnumBufferSize = 0x10000;

// The attached benchmark volume, made once per process.
class BenchVolume
{
public:
    static const BenchVolume& Get()
    {
        static const BenchVolume volume;
        return volume;
    }
    char Letter() const { return m_letter; }

    // The scratch folder goes with the process: a built image is large.
    ~BenchVolume()
    {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(m_scratch, ignored);
    }

    std::unique_ptr<COrvaService> Register() const
    {
        auto service = std::make_unique<COrvaService>();
        if (!service->AddVolume(m_serial, m_volumeName.c_str(), 1 << 25, 1 << 23, 0, FALSE))
            throw std::runtime_error("AddVolume failed");
        return service;
    }

private:
    BenchVolume()
    {
        m_scratch = fs::temp_directory_path() / ("orva-micro-" + std::to_string(::getpid()));
        const fs::path& scratch = m_scratch;
        fs::create_directories(scratch);
        fs::current_path(scratch);
        ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
        std::string image = std::getenv("ORVA_BENCH_IMAGE") ? std::getenv("ORVA_BENCH_IMAGE") : "";
        if (image.empty())
            image = BuildImage(scratch);
        for (m_letter = 'C'; m_letter <= 'Z' && !orva::platform::AttachImage(m_letter, image, 0); ++m_letter)
        {
        }
        if (m_letter > 'Z')
            throw std::runtime_error("cannot attach " + image);
        for (const orva::platform::VolumeDescription& volume : orva::platform::ListVolumes())
        {
            if (volume.letter == m_letter)
            {
                m_volumeName = volume.volumeName;
                m_serial = volume.serialNumber;
            }
        }
    }

    static std::string BuildImage(const fs::path& scratch)
    {
        const char* entries = std::getenv("ORVA_BENCH_ENTRIES");
        const std::size_t count = entries ? std::strtoull(entries, nullptr, 10) : 100000;
        std::vector<orva::mkimage::ImageEntry> image;
        for (const orva::bench::GeneratedEntry& entry : orva::bench::GenerateTree(count))
            image.push_back({entry.path, entry.folder, entry.size, entry.mtime, {}, {}});
        orva::mkimage::ImageOptions options;
        options.output = scratch / "bench.img";
        std::string error;
        if (!orva::mkimage::BuildImage(options, image, &error))
            throw std::runtime_error(error);
        return options.output;
    }

    fs::path m_scratch;
    char m_letter = 0;
    std::u16string m_volumeName;
    DWORD m_serial = 0;
};

HANDLE OpenDevice(char letter)
{
    const std::u16string device = std::u16string(u"\\\\.\\") + static_cast<char16_t>(letter) + u':';
    return CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Every answer of one enumeration, each cut to its valid bytes.
std::vector<std::vector<BYTE>> EnumerationAnswers(char letter)
{
    HANDLE volume = OpenDevice(letter);
    std::vector<std::vector<BYTE>> answers;
    std::vector<BYTE> buffer(kEnumBufferSize);
    MFT_ENUM_DATA_V0 request{0, 0, std::numeric_limits<USN>::max()};
    DWORD returned = 0;
    while (DeviceIoControl(volume, FSCTL_ENUM_USN_DATA, &request, sizeof request, buffer.data(),
                           kEnumBufferSize, &returned, nullptr) &&
           returned >= sizeof(ULONGLONG))
    {
        answers.emplace_back(buffer.begin(), buffer.begin() + returned);
        std::memcpy(&request.StartFileReferenceNumber, buffer.data(), sizeof(ULONGLONG));
    }
    CloseHandle(volume);
    return answers;
}

void Enumerate(benchmark::State& state)
{
    const char letter = BenchVolume::Get().Letter();
    std::vector<BYTE> buffer(kEnumBufferSize);
    long long records = 0;
    for (auto _ : state)
    {
        HANDLE volume = OpenDevice(letter);
        MFT_ENUM_DATA_V0 request{0, 0, std::numeric_limits<USN>::max()};
        DWORD returned = 0;
        records = 0;
        while (DeviceIoControl(volume, FSCTL_ENUM_USN_DATA, &request, sizeof request, buffer.data(),
                               kEnumBufferSize, &returned, nullptr) &&
               returned >= sizeof(ULONGLONG))
        {
            for (DWORD offset = sizeof(ULONGLONG); offset < returned; ++records)
                offset += reinterpret_cast<const USN_RECORD_V2*>(buffer.data() + offset)->RecordLength;
            std::memcpy(&request.StartFileReferenceNumber, buffer.data(), sizeof(ULONGLONG));
        }
        CloseHandle(volume);
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(Enumerate)->Unit(benchmark::kMillisecond);

void PlaceRecords(benchmark::State& state)
{
    const BenchVolume& volume = BenchVolume::Get();
    std::vector<std::vector<BYTE>> answers = EnumerationAnswers(volume.Letter());
    long long records = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<COrvaService> service = volume.Register();
        CChangeJournal* journal = OrvaServiceTestAccess::Volume(*service, volume.Letter());
        records = 0;
        state.ResumeTiming();
        for (std::vector<BYTE>& answer : answers)
            records += OrvaServiceTestAccess::Place(*service, answer, journal);
        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(PlaceRecords)->Unit(benchmark::kMillisecond);

// A service holding the benchmark volume's records as the build has them after the
// enumeration: tables in enumeration order, parents not linked, ranges set; the folder
// range is then put in FRN order, as the build does before linking.
struct PlacedVolume
{
    std::unique_ptr<COrvaService> service;
    CChangeJournal* journal;
};

const PlacedVolume& Placed()
{
    static const PlacedVolume placed = [] {
        const BenchVolume& volume = BenchVolume::Get();
        PlacedVolume result{volume.Register(), nullptr};
        result.journal = OrvaServiceTestAccess::Volume(*result.service, volume.Letter());
        for (std::vector<BYTE>& answer : EnumerationAnswers(volume.Letter()))
            OrvaServiceTestAccess::Place(*result.service, answer, result.journal);
        COrvaService::RecordTable& folders = OrvaServiceTestAccess::FolderIndex(*result.service);
        result.journal->SetFolderIndexRange(0, folders.count);
        result.journal->SetFileIndexRange(0, OrvaServiceTestAccess::FileIndex(*result.service).count);
        std::sort(folders.pointer, folders.pointer + folders.count, [](const BYTE* left, const BYTE* right) {
            return orva::engine::FolderFrn(left) < orva::engine::FolderFrn(right);
        });
        return result;
    }();
    return placed;
}

// 0: the build's radix sort; 1: std::sort with NameCompareFunction.
void NameSort(benchmark::State& state)
{
    const COrvaService::RecordTable& files = OrvaServiceTestAccess::FileIndex(*Placed().service);
    const std::vector<BYTE*> enumerated(files.pointer, files.pointer + files.count);
    std::vector<BYTE*> table;
    void* const fileContext = reinterpret_cast<void*>(std::uintptr_t{2});
    for (auto _ : state)
    {
        state.PauseTiming();
        table = enumerated;
        state.ResumeTiming();
        if (state.range(0) == 0)
        {
            if (!orva::engine::SortByName(table.data(), static_cast<DWORD>(table.size()),
                                          orva::engine::kFileParentOffset))
                state.SkipWithError("the heap refused the working memory");
        }
        else
        {
            std::sort(table.begin(), table.end(), [&](BYTE* left, BYTE* right) {
                return OrvaServiceTestAccess::NameCompare(fileContext, &left, &right) < 0;
            });
        }
        benchmark::DoNotOptimize(table.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(table.size()));
    state.SetLabel(state.range(0) == 0 ? "radix sort" : "std::sort with NameCompareFunction");
}
// The radix sort may use a second thread: processor time of the whole process.
BENCHMARK(NameSort)->DenseRange(0, 1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// 0: FolderLookup, built each time, with FindParentNode where it cannot decide;
// 1: FindParentNode alone.
void ParentLookup(benchmark::State& state)
{
    const PlacedVolume& placed = Placed();
    COrvaService& service = *placed.service;
    const COrvaService::RecordTable& folders = OrvaServiceTestAccess::FolderIndex(service);
    const COrvaService::RecordTable& files = OrvaServiceTestAccess::FileIndex(service);
    std::vector<ULONGLONG> parents;
    for (DWORD i = 0; i < folders.count; ++i)
        parents.push_back(orva::engine::ReadU64(folders.pointer[i] + orva::engine::kFolderParentOffset));
    for (DWORD i = 0; i < files.count; ++i)
        parents.push_back(orva::engine::ReadU64(files.pointer[i] + orva::engine::kFileParentOffset));
    std::size_t found = 0;
    for (auto _ : state)
    {
        found = 0;
        if (state.range(0) == 0)
        {
            orva::engine::FolderLookup lookup;
            const bool direct = lookup.Build(folders.pointer, folders.count, folders.count + files.count);
            for (ULONGLONG frn : parents)
            {
                BYTE* parent = nullptr;
                if (!(direct && lookup.Find(frn, parent)))
                    parent = OrvaServiceTestAccess::FindParentNode(service, frn, placed.journal);
                found += parent != nullptr;
            }
        }
        else
        {
            for (ULONGLONG frn : parents)
                found += OrvaServiceTestAccess::FindParentNode(service, frn, placed.journal) != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(parents.size()));
    state.SetLabel(std::string(state.range(0) == 0 ? "record-number table" : "binary search") + ", " +
                   std::to_string(found) + " of " + std::to_string(parents.size()) + " found");
}
BENCHMARK(ParentLookup)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Perf.log's durations in order of the entries, read and then removed.
std::vector<std::pair<std::u16string, double>> TakePerfLog()
{
    std::vector<std::pair<std::u16string, double>> entries;
    {
        std::ifstream file("Perf.log", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::u16string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
        for (std::size_t open = text.find(u'['); open != std::u16string::npos;
             open = text.find(u'[', open + 1))
        {
            const std::size_t close = text.find(u"]\r\n", open);
            const std::size_t colon = text.find(u": ", close);
            if (close == std::u16string::npos || colon == std::u16string::npos)
                break;
            std::string number;
            for (std::size_t i = colon + 2;
                 i < text.size() && (text[i] == u'.' || (text[i] >= u'0' && text[i] <= u'9')); ++i)
                number += static_cast<char>(text[i]);
            entries.emplace_back(text.substr(open + 1, close - open - 1),
                                 std::strtod(number.c_str(), nullptr));
            open = close;
        }
    }
    fs::remove("Perf.log");
    return entries;
}

// Phase `state.range(0)` of the build (0 to 4 as the engine logs them, 5 the whole
// build), in the engine's own timing.
void BuildPhase(benchmark::State& state)
{
    const BenchVolume& volume = BenchVolume::Get();
    const std::size_t phase = static_cast<std::size_t>(state.range(0));
    std::u16string label;
    for (auto _ : state)
    {
        std::unique_ptr<COrvaService> service = volume.Register();
        TakePerfLog();
        service->CreateDatabase();
        const std::vector<std::pair<std::u16string, double>> entries = TakePerfLog();
        if (phase >= entries.size())
        {
            state.SkipWithError("Perf.log has fewer entries than expected");
            break;
        }
        label = entries[phase].first;
        state.SetIterationTime(entries[phase].second);
    }
    std::string name(label.size() * 3, '\0');
    name.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_ACP, 0, label.data(), static_cast<int>(label.size()), name.data(),
                            static_cast<int>(name.size()), nullptr, nullptr)));
    state.SetLabel(name);
}
BENCHMARK(BuildPhase)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The built service that the query and row benchmarks share.
COrvaService& BuiltService()
{
    static std::unique_ptr<COrvaService> service = []
    {
        std::unique_ptr<COrvaService> built = BenchVolume::Get().Register();
        built->CreateDatabase();
        SetThreadAffinityMask(GetCurrentThread(), ~DWORD_PTR{0});
        return built;
    }();
    return *service;
}

void Query(benchmark::State& state)
{
    COrvaService& service = BuiltService();
    const orva::bench::BenchKeyword& keyword =
        orva::bench::BenchKeywords()[static_cast<std::size_t>(state.range(0))];
    std::u16string text(std::strlen(keyword.text) + 1, u'\0');
    text.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, keyword.text,
                                                             static_cast<int>(std::strlen(keyword.text)),
                                                             text.data(), static_cast<int>(text.size()))));
    DWORD matches = 0;
    for (auto _ : state)
    {
        // A full scan each time: the same keyword again would only narrow the last answer.
        state.PauseTiming();
        service.Query(u"", 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(matches = service.Query(text.c_str(), 0));
    }
    state.SetItemsProcessed(state.iterations() * service.GetItemCount());
    state.SetLabel(std::string(keyword.label) + ", " + std::to_string(matches) + " matches");
}
// The scan may run on several threads: processor time of the whole process, rates by
// the wall clock.
BENCHMARK(Query)
    ->DenseRange(0, static_cast<int>(orva::bench::BenchKeywords().size()) - 1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void GetResultItem(benchmark::State& state)
{
    COrvaService& service = BuiltService();
    const DWORD count = service.Query(u"", 0);
    CResultRow fetched;
    DWORD row = 0;
    for (auto _ : state)
    {
        // A large odd stride visits rows all over the index, as scrolling does.
        row = (row + 7919) % count;
        benchmark::DoNotOptimize(FetchResultRow(service, row, &fetched));
    }
}
BENCHMARK(GetResultItem)->Unit(benchmark::kMicrosecond);

// The generated names as the name scan holds them: each a 16-bit length and its bytes,
// the last one followed by the matcher's padding.
struct LaidOutNames
{
    std::vector<BYTE> bytes;
    std::size_t count = 0;
};

// How many entries MatchScan and RunScan generate: ORVA_BENCH_NAMES, 1,000,000 unless set.
std::size_t GeneratedCount()
{
    const char* wanted = std::getenv("ORVA_BENCH_NAMES");
    return wanted ? std::strtoull(wanted, nullptr, 10) : 1000000;
}

const LaidOutNames& GeneratedNames()
{
    static const LaidOutNames names = []
    {
        LaidOutNames laidOut;
        for (const orva::bench::GeneratedEntry& entry : orva::bench::GenerateTree(GeneratedCount()))
        {
            const auto length = static_cast<WORD>(entry.name.size());
            laidOut.bytes.push_back(static_cast<BYTE>(length & 0xFF));
            laidOut.bytes.push_back(static_cast<BYTE>(length >> 8));
            laidOut.bytes.insert(laidOut.bytes.end(), entry.name.begin(), entry.name.end());
            ++laidOut.count;
        }
        laidOut.bytes.resize(laidOut.bytes.size() + orva::engine::NameMatcher::kPadding);
        return laidOut;
    }();
    return names;
}

void MatchScan(benchmark::State& state)
{
    const LaidOutNames& names = GeneratedNames();
    const char* utf8 = orva::bench::BenchKeywords()[static_cast<std::size_t>(state.range(0))].text;
    std::u16string keyword(std::strlen(utf8) + 1, u'\0');
    keyword.resize(utf8[0] == '\0' ? 0
                                   : static_cast<std::size_t>(MultiByteToWideChar(
                                         CP_ACP, 0, utf8, static_cast<int>(std::strlen(utf8)), keyword.data(),
                                         static_cast<int>(keyword.size()))));
    const orva::engine::NameMatcher matcher(keyword.c_str());
    std::size_t matches = 0;
    for (auto _ : state)
    {
        matches = 0;
        const BYTE* at = names.bytes.data();
        for (std::size_t i = 0; i < names.count; ++i)
        {
            const WORD length = static_cast<WORD>(at[0] | at[1] << 8);
            matches += matcher.MatchesPadded(reinterpret_cast<const char*>(at + 2), length) ? 1 : 0;
            at += 2 + length;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.count));
    state.SetLabel(std::string(orva::bench::BenchKeywords()[static_cast<std::size_t>(state.range(0))].label) +
                   ", " + std::to_string(matches) + " matches");
}
BENCHMARK(MatchScan)
    ->DenseRange(0, static_cast<int>(orva::bench::BenchKeywords().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// The generated names as runs of records for MatchRun: with the file record's header
// (IndexRecords.h; the size and time generated, the parent a made-up address) or with
// the length alone, the next record after the name; a run ends where 64 KiB of records
// are full, and 16 zero bytes follow the last.
struct RecordRuns
{
    std::vector<BYTE> bytes;
    std::vector<BYTE*> records;
    std::vector<DWORD> runEnds;
    DWORD parentOffset = 0;
};

const RecordRuns& GeneratedRuns(bool headers)
{
    static RecordRuns runs[2];
    RecordRuns& made = runs[headers ? 1 : 0];
    if (!made.records.empty())
        return made;
    std::vector<std::size_t> offsets;
    std::size_t runStart = 0;
    for (const orva::bench::GeneratedEntry& entry : orva::bench::GenerateTree(GeneratedCount()))
    {
        if (made.bytes.size() - runStart + 27 + entry.name.size() > 0x10000)
        {
            made.runEnds.push_back(static_cast<DWORD>(offsets.size()));
            runStart = made.bytes.size();
        }
        offsets.push_back(made.bytes.size());
        BYTE header[orva::engine::kFileHeaderSize];
        orva::engine::WriteU64(header + orva::engine::kFileSizeOffset, entry.size);
        orva::engine::WriteU64(header + orva::engine::kFileTimeOffset,
                               static_cast<ULONGLONG>(entry.mtime) * 10000000ull + 116444736000000000ull);
        orva::engine::WriteU64(header + orva::engine::kFileParentOffset, 0x7F3A12000000ull + offsets.size() * 40);
        header[orva::engine::kFileLetterOffset] = 'V';
        orva::engine::WriteU16(header + orva::engine::kFileNameLengthOffset, static_cast<WORD>(entry.name.size()));
        if (headers)
            made.bytes.insert(made.bytes.end(), header, header + orva::engine::kFileHeaderSize);
        else
            made.bytes.insert(made.bytes.end(), header + orva::engine::kFileNameLengthOffset,
                              header + orva::engine::kFileHeaderSize);
        made.bytes.insert(made.bytes.end(), entry.name.begin(), entry.name.end());
    }
    made.runEnds.push_back(static_cast<DWORD>(offsets.size()));
    made.bytes.resize(made.bytes.size() + orva::engine::NameMatcher::kPadding);
    for (std::size_t offset : offsets)
        made.records.push_back(made.bytes.data() + offset);
    // MatchRun finds the length and the name from the parent field's place: without a
    // header that place lies before the record, where the offsets wrap around to it.
    made.parentOffset = headers ? orva::engine::kFileParentOffset
                                : static_cast<DWORD>(0u - orva::engine::kCommonNameLengthOffset);
    return made;
}

void RunScan(benchmark::State& state)
{
    const RecordRuns& runs = GeneratedRuns(state.range(0) == 0);
    const char* utf8 = orva::bench::BenchKeywords()[static_cast<std::size_t>(state.range(1))].text;
    std::u16string keyword(std::strlen(utf8) + 1, u'\0');
    keyword.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, utf8, static_cast<int>(std::strlen(utf8)),
                                                                keyword.data(), static_cast<int>(keyword.size()))));
    const orva::engine::NameMatcher matcher(keyword.c_str());
    if (!matcher.MatchesRuns())
    {
        state.SkipWithError("no run scan for this keyword");
        return;
    }
    orva::engine::AllowWideComparesForTesting(state.range(2) != 0);
    std::vector<BYTE*> out(runs.records.size());
    DWORD matches = 0;
    for (auto _ : state)
    {
        matches = 0;
        DWORD from = 0;
        for (DWORD to : runs.runEnds)
        {
            matches += matcher.MatchRun(runs.records.data() + from, to - from, runs.parentOffset, out.data() + matches);
            from = to;
        }
        benchmark::DoNotOptimize(matches);
    }
    orva::engine::AllowWideComparesForTesting(true);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * runs.bytes.size()));
    state.SetLabel(
        std::string(state.range(0) == 0 ? "records, " : "names apart, ") +
        (state.range(2) != 0 && orva::engine::WideCompares() ? "32-byte compares, " : "16-byte compares, ") +
        orva::bench::BenchKeywords()[static_cast<std::size_t>(state.range(1))].label + ", " +
        std::to_string(matches) + " matches");
}
BENCHMARK(RunScan)
    ->ArgsProduct({{0, 1},
                   benchmark::CreateDenseRange(0, static_cast<int>(orva::bench::BenchKeywords().size()) - 2,
                                               1),
                   {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The floor of RunScan: memchr for a byte no name holds over the same names, one after
// the other, one thread.
void RunScanFloor(benchmark::State& state)
{
    std::string names;
    for (const orva::bench::GeneratedEntry& entry : orva::bench::GenerateTree(GeneratedCount()))
        names += entry.name;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(names.data(), 0xFF, names.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(RunScanFloor)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
