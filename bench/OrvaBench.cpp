// SPDX-License-Identifier: GPL-3.0-or-later
// orva-bench: times OrvaCore on one attached volume, and the floor any index build
// stands on, for bench/run.sh.
//
//   orva-bench enum X RUNS     reads every MFT record with FSCTL_ENUM_USN_DATA and
//                              converts each name to UTF-8, storing nothing
//   orva-bench engine X RUNS [--no-check] [--keywords-only | --language-only | --typing-only]
//                              per run a fresh COrvaService: AddVolume, CreateDatabase
//                              (the first run's service also gives the resident memory);
//                              then on the last service the scan floor, the benchmark
//                              keywords (each a full scan, and its ratio to the floor),
//                              each checked against StrStrIW over every name (unless
//                              --no-check: for profiles of the engine alone), the same
//                              keywords with the worker pool against fixed shares, typing
//                              keywords a keystroke at a time against full scans of the
//                              same texts, and rows; with --keywords-only one build
//                              (untimed), then only the scan floor and the keywords, RUNS
//                              times each (to study the scan at a size whose build is slow);
//                              with --language-only the same and then the search
//                              language's kinds (to study the language's queries); with
//                              --typing-only one build, then only the typing (to study
//                              the refinement)
//   orva-bench scripted N RUNS [--no-check] [--keywords-only | --language-only | --typing-only]
//                              [--cache FILE]
//                              as engine, on a volume of the generator's N entries that
//                              the platform's scripted volume serves from memory under
//                              V: (no image: for sizes whose image would take hours to
//                              make; the enumeration then costs less than a real MFT's);
//                              with --cache, the volume's packed records are read from
//                              FILE, or generated and written there (ScriptedBenchVolume.h)
//   orva-bench busy X RUNS     one build (untimed), then the scan floor, the benchmark
//                              keywords and the pool against fixed shares as in engine,
//                              in sections busy-floor, busy-query, busy-ratio, busy-shares
//                              and busy-shares-ratio: run.sh runs it while another program
//                              keeps a processor busy
//   orva-bench keywords        the benchmark keywords: LABEL<tab>TEXT a line
//
// Output, one measurement a line, tab-separated: SECTION, LABEL, NOTE (a count or
// empty), the value of every run separated by spaces (wall-clock seconds, bytes for the
// memory section, a plain number for the ratio section), and for timings the processor
// time of every run (seconds, all threads of the process). Perf.log is written to and read back from the current
// directory.
// Exit 0 when every measurement was taken, 2 otherwise.
#include "IndexRecords.h"
#include "NameGenerator.h"
#include "QueryParser.h"
#include "QueryReference.h"
#include "ScriptedBenchVolume.h"
#include "WorkerThreads.h"
#include "orva/OrvaService.h"
#include "orva/ResultRow.h"
#include "platform/ChangeJournalControl.h"
#include "platform/Counter.h"
#include "platform/DriveMap.h"
#include "platform/File.h"
#include "platform/LastError.h"
#include "platform/TextConversion.h"
#include "platform/Thread.h"
#include "platform/Volume.h"
#include "platform/testing/ResidentMemory.h"
#include "platform/testing/ScriptedVolume.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The engine's storage, read for the accounted-memory figures.
struct OrvaServiceTestAccess
{
    static ULONGLONG StorageBytes(const COrvaService& s)
    {
        // An all-entries query answers from the index tables themselves: count them once.
        const auto own = [&](const COrvaService::RecordTable& result, const COrvaService::RecordTable& index) {
            return result.pointer == index.pointer ? 0u : result.capacity;
        };
        return static_cast<ULONGLONG>(s.m_heapManager.GetBlockCount()) * 0x10000 + s.m_folderIndex.capacity +
               s.m_fileIndex.capacity + own(s.m_folderResult, s.m_folderIndex) + own(s.m_fileResult, s.m_fileIndex);
    }
    // The size and time the index stores for row `row` of the last query (folders first).
    static orva::engine::NodeView Record(const COrvaService& s, DWORD row)
    {
        return row < s.m_folderResult.count
                   ? orva::engine::NodeView::OfFolder(s.m_folderResult.pointer[row])
                   : orva::engine::NodeView::OfFile(s.m_fileResult.pointer[row - s.m_folderResult.count]);
    }
    static const COrvaService::RecordTable& FolderIndex(const COrvaService& s) { return s.m_folderIndex; }
    static const COrvaService::RecordTable& FileIndex(const COrvaService& s) { return s.m_fileIndex; }
};

using orva::platform::testing::ResidentBytes;

namespace
{
constexpr DWORD kEnumBufferSize = 0x10000;
constexpr int kSampledRows = 200;

double Seconds()
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Processor time of the whole process: on a shared machine the wall clock also counts
// the time other programs held the processors.
double ProcessorSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall-clock and processor time of runs.
struct Timings
{
    std::vector<double> wall;
    std::vector<double> processor;
};

class Stopwatch
{
public:
    Stopwatch() : m_wall(Seconds()), m_processor(ProcessorSeconds()) {}
    void Stop(Timings& into) const
    {
        into.wall.push_back(Seconds() - m_wall);
        into.processor.push_back(ProcessorSeconds() - m_processor);
    }

private:
    double m_wall;
    double m_processor;
};

// The highest resident size since the last ResetPeakResident (or since the start); 0
// when the kernel does not say.
long long PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// Starts a new peak at the present resident size (Linux 4.0 and later).
bool ResetPeakResident()
{
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return clearRefs.good();
}

void PrintValues(const std::vector<double>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        std::printf(i == 0 ? "%.9g" : " %.9g", values[i]);
}

void Emit(const std::string& section, const std::string& label, const std::string& note,
          const std::vector<double>& values, const std::vector<double>& processor = {})
{
    std::printf("%s\t%s\t%s\t", section.c_str(), label.c_str(), note.c_str());
    PrintValues(values);
    std::printf("\t");
    PrintValues(processor);
    std::printf("\n");
    std::fflush(stdout);
}

void Emit(const std::string& section, const std::string& label, const std::string& note,
          const Timings& timings)
{
    Emit(section, label, note, timings.wall, timings.processor);
}

std::u16string Utf16(const std::string& text)
{
    std::u16string wide(text.size() + 1, u'\0');
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                          static_cast<int>(wide.size()));
    wide.resize(units > 0 ? static_cast<std::size_t>(units) : 0);
    return wide;
}

std::string Utf8(std::u16string_view text)
{
    std::string narrow(text.size() * 3 + 1, '\0');
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                          narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
    narrow.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
    return narrow;
}

// ---- the enumeration floor ----

// Calls `visit` with every record of the volume's enumeration; returns the number of
// records, or -1 when the volume cannot be opened.
template <typename Visit> long long ForEachRecord(char letter, std::vector<BYTE>& buffer, Visit visit)
{
    const std::u16string device = std::u16string(u"\\\\.\\") + static_cast<char16_t>(letter) + u':';
    HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE)
        return -1;
    USN_JOURNAL_DATA_V0 journal{};
    DWORD returned = 0;
    const USN highUsn = DeviceIoControl(volume, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &journal, sizeof journal,
                                        &returned, nullptr)
                            ? journal.NextUsn
                            : std::numeric_limits<USN>::max();
    long long records = 0;
    MFT_ENUM_DATA_V0 request{0, 0, highUsn};
    while (DeviceIoControl(volume, FSCTL_ENUM_USN_DATA, &request, sizeof request, buffer.data(),
                           kEnumBufferSize, &returned, nullptr) &&
           returned >= sizeof(ULONGLONG))
    {
        for (DWORD offset = sizeof(ULONGLONG); offset < returned; ++records)
        {
            const auto* record = reinterpret_cast<const USN_RECORD_V2*>(buffer.data() + offset);
            visit(*record);
            offset += record->RecordLength;
        }
        std::memcpy(&request.StartFileReferenceNumber, buffer.data(), sizeof(ULONGLONG));
    }
    CloseHandle(volume);
    return records;
}

bool MeasureEnumeration(char letter, int runs)
{
    std::vector<BYTE> buffer(kEnumBufferSize);
    Timings times;
    long long records = 0;
    std::size_t nameBytes = 0;
    char name[1024];
    for (int run = 0; run < runs; ++run)
    {
        const Stopwatch watch;
        // Each name converted as the engine converts it, and dropped.
        records = ForEachRecord(letter, buffer,
                                [&](const USN_RECORD_V2& record)
                                {
                                    nameBytes += static_cast<std::size_t>(WideCharToMultiByte(
                                        CP_ACP, 0, record.FileName, record.FileNameLength / sizeof(WCHAR),
                                        name, sizeof name, nullptr, nullptr));
                                });
        watch.Stop(times);
        if (records < 0)
        {
            std::fprintf(stderr, "orva-bench: cannot open volume %c:\n", letter);
            return false;
        }
    }
    Emit("enum", "read and decode every MFT record", std::to_string(records), times);
    return true;
}

// ---- the engine ----

// Frees the calling thread from the build's binding to the first processor: it may run
// on any processor of the process.
void FreeThread()
{
    DWORD_PTR processors = 0;
    DWORD_PTR machine = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processors, &machine))
        SetThreadAffinityMask(GetCurrentThread(), processors);
}

BOOL Register(COrvaService& service, char letter)
{
    const std::u16string root{static_cast<char16_t>(letter), u':', u'\\'};
    WCHAR fileSystem[MAX_PATH];
    DWORD serial = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, fileSystem, MAX_PATH))
        return FALSE;
    for (const orva::platform::VolumeDescription& volume : orva::platform::ListVolumes())
    {
        if (volume.letter == letter)
            return service.AddVolume(serial, volume.volumeName.c_str(), 1 << 25, 1 << 23, 0, FALSE);
    }
    return FALSE;
}

// Perf.log's entries by label, in the order of the file.
std::vector<std::pair<std::string, std::vector<double>>> ReadPerfLog()
{
    std::ifstream file("Perf.log", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::u16string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    std::vector<std::pair<std::string, std::vector<double>>> phases;
    for (std::size_t open = text.find(u'['); open != std::u16string::npos; open = text.find(u'[', open + 1))
    {
        const std::size_t close = text.find(u"]\r\n", open);
        const std::size_t colon = text.find(u": ", close);
        if (close == std::u16string::npos || colon == std::u16string::npos)
            break;
        const std::string label = Utf8(std::u16string_view(text).substr(open + 1, close - open - 1));
        const std::string number = Utf8(std::u16string_view(text).substr(colon + 2, 16));
        double value = 0;
        std::from_chars(number.data(), number.data() + number.size(), value);
        auto found =
            std::find_if(phases.begin(), phases.end(), [&](const auto& p) { return p.first == label; });
        if (found == phases.end())
            found = phases.insert(phases.end(), {label, {}});
        found->second.push_back(value);
        open = close;
    }
    return phases;
}

// The name of every record of the volume, terminated, for the reference matching.
std::vector<std::u16string> VolumeNames(char letter)
{
    std::vector<BYTE> buffer(kEnumBufferSize);
    std::vector<std::u16string> names;
    ForEachRecord(letter, buffer,
                  [&](const USN_RECORD_V2& record)
                  { names.emplace_back(record.FileName, record.FileNameLength / sizeof(WCHAR)); });
    return names;
}

// ---- queries ----

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The floor of a scan of every name: one pass of memchr for a byte no stored name holds
// (0xFF is never part of UTF-8) over the bytes of every name, one after the other in a
// copy made beforehand (untimed), in chunks taken by the same worker threads as the
// keyword scan's.
// Reading the names where they lie in the records costs a call and a table entry per
// name besides, which the keyword scan does not pay in calls.
// A pass takes a millisecond or two at 1,000,000 entries, so one late start of a thread
// or one preemption doubles it: after an untimed pass (the threads' first start, the
// copy's pages), at least kFloorPasses passes are timed, whatever RUNS says, and the
// ratios are taken to their wall-clock median, which this returns.
double MeasureScanFloor(const COrvaService& service, int runs, const std::string& section = "floor")
{
    constexpr int kFloorPasses = 25;
    // About the bytes of the keyword scan's chunk of entries.
    constexpr DWORD kFloorChunk = 1 << 18;
    std::string names;
    for (const auto& [table, parentOffset] :
         {std::pair{&OrvaServiceTestAccess::FolderIndex(service), orva::engine::kFolderParentOffset},
          std::pair{&OrvaServiceTestAccess::FileIndex(service), orva::engine::kFileParentOffset}})
    {
        for (DWORD i = 0; i < table->count; ++i)
        {
            const orva::engine::NodeView node{table->pointer[i] + parentOffset};
            names.append(node.Name(), node.NameLength());
        }
    }
    Timings times;
    std::atomic<bool> found{false};
    const auto pass = [&] {
        orva::engine::ForEachChunk(static_cast<DWORD>(names.size()), kFloorChunk,
                                   [&](unsigned, DWORD begin, DWORD end) {
                                       if (std::memchr(names.data() + begin, 0xFF, end - begin) != nullptr)
                                           found = true;
                                   });
    };
    pass();
    for (int run = 0; run < std::max(runs, kFloorPasses); ++run)
    {
        const Stopwatch watch;
        pass();
        watch.Stop(times);
    }
    Emit(section, "memchr for an absent byte over every name's bytes", std::to_string(names.size()) + " bytes" +
         (found ? ", the byte was found" : ""), times);
    return Median(times.wall);
}

// Query(text, flag) as a full scan: an all-entries answer first leaves the service no
// answer to narrow (untimed).
DWORD FullScan(COrvaService& service, const std::u16string& text, int flag, Timings& times)
{
    service.Query(u"", 0);
    const Stopwatch watch;
    const DWORD matches = service.Query(text.c_str(), flag);
    watch.Stop(times);
    return matches;
}

// Each run's time as a multiple of the scan floor.
void EmitFloorRatio(const std::string& section, const std::string& label, const Timings& times, double floor)
{
    std::vector<double> ratios;
    for (double wall : times.wall)
        ratios.push_back(floor > 0 ? wall / floor : 0);
    Emit(section, label, "", ratios);
}

// Times each benchmark keyword, and checks its count against the straightforward
// algorithm (StrStrIW over every name of the volume): "check" says "same" or both counts.
// `prefix` goes before the section names.
void MeasureQueries(COrvaService& service, int runs, const std::vector<std::u16string>* names, double floor,
                    const std::string& prefix = "")
{
    for (const orva::bench::BenchKeyword& keyword : orva::bench::BenchKeywords())
    {
        const std::u16string text = Utf16(keyword.text);
        Timings times;
        DWORD matches = 0;
        for (int run = 0; run < runs; ++run)
            matches = FullScan(service, text, 0, times);
        const std::string label = std::string(keyword.label) + ": \"" + keyword.text + "\"";
        Emit(prefix + "query", label, std::to_string(matches), times);
        if (!text.empty())
            EmitFloorRatio(prefix + "ratio", label, times, floor);
        if (names == nullptr)
            continue;
        const auto reference =
            std::count_if(names->begin(), names->end(),
                          [&](const std::u16string& name)
                          { return text.empty() || StrStrIW(name.c_str(), text.c_str()) != nullptr; });
        Emit("check", label,
             static_cast<DWORD>(reference) == matches
                 ? "same"
                 : std::to_string(matches) + " found, " + std::to_string(reference) + " by StrStrIW",
             std::vector<double>{});
    }
}

// Times each benchmark keyword with the worker pool and with fixed shares (each worker
// its own run of the chunks: two fixed halves on two processors, the split the pool
// replaced). A run takes kPairs scans each way, alternating, so that both see the same
// machine, and keeps the median of each; its ratio is the pool's median over the fixed
// shares'. A count that differs between the two is a failed check.
void MeasurePoolAgainstFixedShares(COrvaService& service, int runs, const std::string& prefix = "")
{
    constexpr int kPairs = 5;
    for (const orva::bench::BenchKeyword& keyword : orva::bench::BenchKeywords())
    {
        const std::u16string text = Utf16(keyword.text);
        if (text.empty())
            continue;
        Timings fixed;
        std::vector<double> ratios;
        DWORD pooledMatches = 0;
        DWORD fixedMatches = 0;
        for (int run = 0; run < runs; ++run)
        {
            Timings pooledRun;
            Timings fixedRun;
            for (int pair = 0; pair < kPairs; ++pair)
                for (bool fixedShares : {pair % 2 != 0, pair % 2 == 0})
                {
                    orva::engine::SetFixedSharesForTesting(fixedShares);
                    DWORD& matches = fixedShares ? fixedMatches : pooledMatches;
                    matches = FullScan(service, text, 0, fixedShares ? fixedRun : pooledRun);
                }
            orva::engine::SetFixedSharesForTesting(false);
            fixed.wall.push_back(Median(fixedRun.wall));
            fixed.processor.push_back(Median(fixedRun.processor));
            ratios.push_back(fixed.wall.back() > 0 ? Median(pooledRun.wall) / fixed.wall.back() : 0);
        }
        const std::string label = std::string(keyword.label) + ": \"" + keyword.text + "\"";
        Emit(prefix + "shares", label, std::to_string(fixedMatches), fixed);
        Emit(prefix + "shares-ratio", label, "", ratios);
        if (fixedMatches != pooledMatches)
            Emit("check", label + ", fixed shares",
                 std::to_string(fixedMatches) + " found, " + std::to_string(pooledMatches) + " by the pool",
                 std::vector<double>{});
    }
}

// Types each text a character at a time, as the desktop queries while the user types
// (each keystroke narrows the last answer), and times the same texts as full scans;
// every keystroke's count is checked against its full scan's. With a sort, as a column
// header keeps one in the desktop, each keystroke is the query keeping the sort and the
// sort, each full scan the query and the sort.
void MeasureTyping(COrvaService& service, int runs)
{
    struct Typed
    {
        const char16_t* text;
        int flag;
        bool sortedBySize;
    };
    const Typed typed[] = {{u"presentation", 0, false},
                           {u"résumé-2016", 0, false},
                           {u"report 2016 pdf", _QUERY_LANGUAGE, false},
                           {u"report 2016 pdf", _QUERY_LANGUAGE, true}};
    for (const auto& [text, flag, sortedBySize] : typed)
    {
        const std::u16string whole(text);
        const auto query = [&, sortedBySize = sortedBySize](const std::u16string& prefix, int queryFlag) {
            const DWORD count = service.Query(prefix.c_str(), queryFlag | (sortedBySize ? _QUERY_KEEP_SORT : 0));
            if (sortedBySize)
                service.SortResults(ResultOrder::Size, TRUE);
            return count;
        };
        Timings keystrokes;
        Timings fullScans;
        std::string check = "same";
        for (int run = 0; run < runs; ++run)
        {
            service.Query(u"", 0);
            std::vector<DWORD> counts;
            for (std::size_t length = 1; length <= whole.size(); ++length)
            {
                const std::u16string prefix = whole.substr(0, length);
                Timings one;
                const Stopwatch watch;
                counts.push_back(query(prefix, flag));
                watch.Stop(length == 1 ? one : keystrokes);
            }
            for (std::size_t length = 2; length <= whole.size(); ++length)
            {
                service.Query(u"", 0);
                const Stopwatch watch;
                const DWORD count = query(whole.substr(0, length), flag);
                watch.Stop(fullScans);
                if (count != counts[length - 1])
                    check = Utf8(whole.substr(0, length)) + ": the keystroke's count differs from a full scan's";
            }
        }
        // Appended, not added: gcc 12 at -O3 warns (-Wrestrict) on "\"" + std::string&&.
        std::string label = "\"";
        label += Utf8(whole);
        label += sortedBySize ? "\", sorted by size" : "\"";
        Emit("typing", label + "|each keystroke after the first", "", keystrokes);
        Emit("typing", label + "|a full scan of each of those texts", "", fullScans);
        Emit("check", "typing " + label, check, std::vector<double>{});
    }
}

// The search language's kinds, each timed like a keyword, and each run beside a run of
// the single-keyword scan they are measured against ("backup", just after it:
// the machine's state drifts over a bench run, and the ratio is of two queries taken
// under the same). Then each count is checked against the reference meaning of the
// language (QueryReference.h) over every entry's name, folder path and kind; the
// reference's names and paths are gathered only after the timing, so that they do not
// weigh on it. Last, a sort of all entries.
void MeasureLanguage(COrvaService& service, int runs, bool check)
{
    const std::pair<const char*, const char16_t*> kinds[] = {
        {"language, two words", u"report 2016"},  {"language, wildcard", u"*.pdf"},
        {"language, path term", u"data\\"},
        {"language, path term over two folders", u"archive_2019/backup-project"},
        {"language, path term from a folder into a name", u"ject-release\\tra"},
        {"language, ext:", u"ext:pdf;docx"},
        {"language, size:", u"size:>1mb"},       {"language, dm:", u"dm:2016-03"},
        {"language, regex", u"regex:^[a-z]+_\\d{4}\\.pdf$"}};
    std::vector<std::pair<std::string, DWORD>> counted;
    for (const auto& [kind, text] : kinds)
    {
        Timings times;
        Timings beside;
        DWORD matches = 0;
        for (int run = 0; run < runs; ++run)
        {
            matches = FullScan(service, text, _QUERY_LANGUAGE, times);
            FullScan(service, u"backup", 0, beside);
        }
        const std::string label = std::string(kind) + ": \"" + Utf8(text) + "\"";
        Emit("query", label, std::to_string(matches), times);
        std::vector<double> ratios;
        for (size_t run = 0; run < times.wall.size(); ++run)
            ratios.push_back(beside.wall[run] > 0 ? times.wall[run] / beside.wall[run] : 0);
        Emit("scan-ratio", label, "", ratios);
        counted.emplace_back(label, matches);
    }
    if (check)
    {
        std::vector<orva::enginetest::ReferenceEntry> entries;
        const DWORD all = service.Query(u"", 0);
        CResultRow row;
        for (DWORD i = 0; i < all; ++i)
        {
            FetchResultRow(service, i, &row);
            // The stored size and time, which size: and dm: read (a row reads the volume's).
            const orva::engine::NodeView record = OrvaServiceTestAccess::Record(service, i);
            entries.push_back({row.name, row.path, row.isFolder != 0, record.Size(), record.LastWriteTime()});
        }
        for (size_t k = 0; k < counted.size(); ++k)
        {
            orva::engine::QueryNode tree;
            QueryError error;
            orva::engine::ParseQuery(kinds[k].second, tree, error);
            const auto reference = std::count_if(entries.begin(), entries.end(), [&](const auto& entry) {
                return orva::enginetest::ReferenceMatches(tree, entry);
            });
            const DWORD matches = counted[k].second;
            Emit("check", counted[k].first,
                 static_cast<DWORD>(reference) == matches
                     ? "same"
                     : std::to_string(matches) + " found, " + std::to_string(reference) + " by the reference",
                 std::vector<double>{});
        }
    }
    Timings times;
    DWORD all = 0;
    for (int run = 0; run < runs; ++run)
    {
        all = service.Query(u"", 0);
        const Stopwatch watch;
        service.SortResults(ResultOrder::Size, TRUE);
        watch.Stop(times);
    }
    Emit("query", "sort of all entries by size, descending", std::to_string(all), times);
}

// Rows spread evenly over the all-entries result, each timed alone.
void MeasureRows(COrvaService& service, DWORD count)
{
    CResultRow fetched;
    Timings times;
    for (int i = 0; i < kSampledRows && count != 0; ++i)
    {
        const DWORD row = static_cast<DWORD>(static_cast<ULONGLONG>(count) * i / kSampledRows);
        const Stopwatch watch;
        FetchResultRow(service, row, &fetched);
        watch.Stop(times);
    }
    Emit("row", "FetchResultRow, one row", std::to_string(times.wall.size()) + " rows", times);
}

// What MeasureEngine measures after the build.
enum class Scope
{
    Everything, // builds, memory, floor, keywords, language, typing, rows
    Keywords,   // one build, then the floor and the keywords
    Language,   // one build, then the floor, the keywords and the language
    Busy,       // the same, in the busy- sections
    Typing,     // one build, then only the typing
};

bool MeasureEngine(char letter, int runs, bool check, Scope scope)
{
    const bool busy = scope == Scope::Busy;
    const bool oneBuild = scope != Scope::Everything;
    Timings addTimes;
    Timings buildTimes;
    std::unique_ptr<COrvaService> service;
    DWORD count = 0;
    for (int run = 0; run < (oneBuild ? 1 : runs); ++run)
    {
        // The first run's service stays alive for the memory figures; later ones replace it.
        service.reset();
        const long long before = ResidentBytes();
        service = std::make_unique<COrvaService>();
        const Stopwatch adding;
        if (!Register(*service, letter))
        {
            std::fprintf(stderr, "orva-bench: AddVolume failed for %c:\n", letter);
            return false;
        }
        adding.Stop(addTimes);
        const long long registered = ResidentBytes();
        const bool peakReset = run == 0 && ResetPeakResident();
        const Stopwatch building;
        count = service->CreateDatabase();
        building.Stop(buildTimes);
        if (run == 0 && !oneBuild)
        {
            const long long built = ResidentBytes();
            const long long peak = PeakResidentBytes();
            const ULONGLONG storage = OrvaServiceTestAccess::StorageBytes(*service);
            FreeThread();
            service->Query(u"", 0);
            const long long all = ResidentBytes();
            const std::string items = std::to_string(count);
            Emit("memory", "resident before the service", items, {static_cast<double>(before)});
            Emit("memory", "resident growth, AddVolume", items, {static_cast<double>(registered - before)});
            Emit("memory", "resident growth, build", items, {static_cast<double>(built - registered)});
            if (peakReset && peak >= registered)
                Emit("memory", "peak resident growth during the build", items,
                     {static_cast<double>(peak - registered)});
            Emit("memory", "resident growth, build + all-entries query", items,
                 {static_cast<double>(all - registered)});
            Emit("memory", "name pool, index tables and result lists after the build", items,
                 {static_cast<double>(storage)});
            Emit("memory", "name pool, index tables and result lists after the all-entries query", items,
                 {static_cast<double>(OrvaServiceTestAccess::StorageBytes(*service))});
        }
    }
    if (!oneBuild)
    {
        Emit("build", "AddVolume", "", addTimes);
        Emit("build", "CreateDatabase", std::to_string(count), buildTimes);
        for (const auto& [label, values] : ReadPerfLog())
            Emit("phase", label, "", values);
    }
    if (count == 0)
    {
        std::fprintf(stderr, "orva-bench: the build of %c: indexed nothing\n", letter);
        return false;
    }
    // Queries run on a thread of their own in the desktop program, not bound to one CPU.
    FreeThread();
    if (scope == Scope::Typing)
    {
        MeasureTyping(*service, runs);
        return true;
    }
    if (busy)
    {
        MeasureQueries(*service, runs, nullptr, MeasureScanFloor(*service, runs, "busy-floor"), "busy-");
        MeasurePoolAgainstFixedShares(*service, runs, "busy-");
        return true;
    }
    const double floor = MeasureScanFloor(*service, runs);
    if (check)
    {
        const std::vector<std::u16string> names = VolumeNames(letter);
        MeasureQueries(*service, runs, &names, floor);
    }
    else
        MeasureQueries(*service, runs, nullptr, floor);
    if (scope == Scope::Keywords)
        return true;
    if (scope == Scope::Language)
    {
        MeasureLanguage(*service, runs, check);
        return true;
    }
    MeasurePoolAgainstFixedShares(*service, runs);
    MeasureLanguage(*service, runs, check);
    MeasureTyping(*service, runs);
    MeasureRows(*service, service->Query(u"", 0));
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "keywords")
    {
        for (const orva::bench::BenchKeyword& keyword : orva::bench::BenchKeywords())
            std::printf("%s\t%s\n", keyword.label, keyword.text);
        return 0;
    }
    const std::string mode = argc >= 4 ? argv[1] : "";
    int runs = 0;
    if (argc >= 4)
        std::from_chars(argv[3], argv[3] + std::char_traits<char>::length(argv[3]), runs);
    bool check = true;
    Scope scope = mode == "busy" ? Scope::Busy : Scope::Everything;
    bool optionsValid = true;
    std::string cacheFile;
    for (int i = 4; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--cache" && mode == "scripted" && i + 1 < argc)
            cacheFile = argv[++i];
        else if (option == "--no-check" && (mode == "engine" || mode == "scripted"))
            check = false;
        else if (option == "--keywords-only" && (mode == "engine" || mode == "scripted"))
            scope = Scope::Keywords;
        else if (option == "--language-only" && (mode == "engine" || mode == "scripted"))
            scope = Scope::Language;
        else if (option == "--typing-only" && (mode == "engine" || mode == "scripted"))
            scope = Scope::Typing;
        else
            optionsValid = false;
    }
    if (mode == "scripted")
    {
        std::size_t count = 0;
        std::from_chars(argv[2], argv[2] + std::char_traits<char>::length(argv[2]), count);
        if (count == 0 || runs < 1 || !optionsValid)
        {
            std::fprintf(stderr, "Usage: orva-bench scripted ENTRIES RUNS [--no-check] "
                                 "[--keywords-only | --language-only | --typing-only] [--cache FILE]\n");
            return 2;
        }
        orva::bench::InstallScriptedVolume('V', count, cacheFile);
        return MeasureEngine('V', runs, check, scope) ? 0 : 2;
    }
    const std::string letterText = argc >= 4 ? argv[2] : "";
    const char letter = letterText.size() == 1 ? static_cast<char>(std::toupper(letterText[0])) : 0;
    if ((mode != "enum" && mode != "engine" && mode != "busy") || letter < 'A' || letter > 'Z' || runs < 1 ||
        !optionsValid)
    {
        std::fprintf(stderr, "Usage: orva-bench enum DRIVE-LETTER RUNS\n"
                             "       orva-bench engine DRIVE-LETTER RUNS [--no-check] "
                             "[--keywords-only | --language-only | --typing-only]\n"
                             "       orva-bench busy DRIVE-LETTER RUNS\n"
                             "       orva-bench scripted ENTRIES RUNS [--no-check] "
                             "[--keywords-only | --language-only | --typing-only] [--cache FILE]\n"
                             "       orva-bench keywords\n");
        return 2;
    }
    const bool measured =
        mode == "enum" ? MeasureEnumeration(letter, runs) : MeasureEngine(letter, runs, check, scope);
    return measured ? 0 : 2;
}
