// SPDX-License-Identifier: GPL-3.0-or-later
// orva-search: the command-line face of the engine. It registers the volumes of the
// settings file (or those named with --volume), builds the index, and prints the
// entries that the query finds (in the search language, or with --plain the entries
// whose names contain the keyword), folders first, as the engine orders them.
//
// Exit status: 2 on an error (bad command line, a refused query, a volume that cannot be
// indexed at all, Perf.log that cannot be written), else 0 when something was found and
// 1 when nothing was. The entries of the volumes that could be read are printed either
// way; a volume read with damaged MFT records is named on standard error, and is no
// error.
#include "ProgressMeter.h"
#include "QueryMessage.h"
#include "ResultPrinter.h"
#include "SearchOptions.h"
#include "SearchVolumes.h"

#include "orva/IndexHolder.h"
#include "orva/OrvaService.h"
#include "orva/ResultRow.h"
#include "platform/DeviceAccess.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/VolumeChanges.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

using namespace orva::search;

namespace
{
constexpr int kExitFound = 0;
constexpr int kExitNothing = 1;
constexpr int kExitError = 2;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "orva-search: %s\n", message.c_str());
    return kExitError;
}

void Progress(const SearchOptions& options, const std::string& message)
{
    if (!options.quiet)
        std::fprintf(stderr, "orva-search: %s\n", message.c_str());
}

// The volumes to index: the settings file's, or those named, each once (a volume
// named twice, by two spellings or an image and its letter, is indexed once). A named
// volume that cannot be had is reported and sets `failed`. False, reported, when the
// settings file gives nothing.
bool CollectVolumes(const SearchOptions& options, AttachedImages& images, std::vector<VolumeToIndex>* volumes,
                    bool* failed)
{
    std::string error;
    if (options.volumes.empty() && !VolumesFromSettings(options.settings, volumes, &error))
    {
        Fail(error);
        return false;
    }
    for (const std::string& argument : options.volumes)
    {
        VolumeToIndex volume;
        if (!VolumeFromArgument(argument, images, &volume, &error))
        {
            Fail(error);
            *failed = true;
        }
        else if (std::none_of(volumes->begin(), volumes->end(),
                              [&](const VolumeToIndex& other) { return other.volumeName == volume.volumeName; }))
            volumes->push_back(std::move(volume));
    }
    return true;
}

// Registers every volume it can and returns those registered; one that cannot be
// registered is reported and sets `failed`, unless `failed` is null (a later build of a
// watch, which said so already).
std::vector<VolumeToIndex> RegisterVolumes(COrvaService& service, std::vector<VolumeToIndex> volumes, bool* failed)
{
    std::vector<VolumeToIndex> registered;
    for (VolumeToIndex& volume : volumes)
    {
        if (service.AddVolume(volume.serialNumber, volume.volumeName.c_str(), volume.maximumSize,
                              volume.allocationDelta, volume.initHash, volume.monitorChanges))
            registered.push_back(std::move(volume));
        else if (failed != nullptr)
        {
            const std::string refusal = orva::platform::VolumeReadRefusal(volume.volumeName);
            Fail(!refusal.empty() ? refusal : "cannot index " + volume.shown +
                 ": not an NTFS volume with a drive letter, not readable, or one with the serial number of "
                 "another volume given");
            *failed = true;
        }
    }
    return registered;
}

// One line for every volume the build could not read at all (sets `failed`) or read
// with damaged MFT records.
void ReportBuild(const COrvaService& service, const std::vector<VolumeToIndex>& volumes, bool* failed)
{
    for (const VolumeToIndex& volume : volumes)
    {
        BOOL indexed = FALSE;
        ULONGLONG damaged = 0;
        if (!service.GetVolumeBuildState(volume.letter, &indexed, &damaged))
            continue;
        const std::string name = std::string{volume.letter, ':'} +
                                 (volume.shown.size() > 2 || volume.shown[0] != volume.letter ? " (" + volume.shown + ")" : "");
        if (!indexed)
        {
            Fail("cannot index " + name + ": its device could not be opened");
            *failed = true;
        }
        else if (damaged != 0)
            Fail(name + ": " + std::to_string(damaged) + (damaged == 1 ? " MFT record" : " MFT records") +
                 " could not be read or had to be skipped; results may be missing entries");
    }
}

void PrintRows(const SearchOptions& options, COrvaService& service, DWORD count)
{
    const OutputFormat format = options.json         ? OutputFormat::Json
                                : options.longFormat ? OutputFormat::Long
                                                     : OutputFormat::Paths;
    const std::uint64_t shown = options.limit ? std::min<std::uint64_t>(*options.limit, count) : count;
    const PathStyle style = options.posixPaths ? PathStyle::Posix : PathStyle::Drive;
    CResultRow fetched;
    for (DWORD row = 0; row < shown; ++row)
    {
        FetchResultRow(service, row, &fetched);
        if (!PrintLine(FormatRow(fetched, format, style), options.null ? '\0' : '\n'))
            return; // a closed pipe: the reader has what it wants
    }
}

// The service a build fills, set before its CreateDatabase starts, so that the progress
// line can follow it.
using BuildingService = std::atomic<const COrvaService*>;

// Shows on `meter` how far the build of `building` has come until `finished` is set.
void ShowBuildProgress(orva::tools::ProgressMeter& meter, const BuildingService& building,
                       std::future<void>& finished)
{
    bool ordering = false;
    meter.Start(/*total=*/0, "entries read");
    while (finished.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready)
    {
        const COrvaService* service = building.load();
        if (service == nullptr)
            continue;
        if (service->Ordering() && !ordering)
            meter.Phase("sorting " + orva::tools::Grouped(service->EntriesRead()) + " entries");
        else if (!service->Ordering())
            meter.Update(service->EntriesRead());
        ordering = service->Ordering();
    }
    const COrvaService* service = building.load();
    meter.Finish(service != nullptr ? service->EntriesRead() : 0);
}

// Runs `build` (CreateDatabase, or a rebuild) on a thread of its own: the build binds
// its thread to the first processor, as the desktop program's build thread is, and this
// thread (with the query's helper thread) stays free, to show the build's progress on a
// terminal. False, reported, when the timing log fails.
bool BuildIndex(const SearchOptions& options, const BuildingService& building, const std::function<DWORD()>& build)
{
    const auto start = std::chrono::steady_clock::now();
    DWORD items = 0;
    std::string failure;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread builder([&] {
        try
        {
            items = build();
        }
        catch (const CFileException& error)
        {
            failure = std::string("cannot write the timing log: ") + error.what();
        }
        done.set_value();
    });
    if (std::FILE* stream = orva::tools::ProgressStream(options.quiet))
    {
        orva::tools::ProgressMeter meter(stream, "orva-search: ");
        ShowBuildProgress(meter, building, finished);
    }
    builder.join();
    if (!failure.empty())
    {
        Fail(failure);
        return false;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    char summary[96];
    std::snprintf(summary, sizeof summary, "%u entries indexed in %.2f s", items, took.count());
    Progress(options, summary);
    return true;
}

volatile std::sig_atomic_t g_interrupted = 0;

// Every matching entry's path, as printed.
std::optional<std::set<std::string>> Matches(const SearchOptions& options, CIndexHolder& holder)
{
    const std::u16string keyword = orva::platform::ToUtf16(options.keyword);
    QueryError error;
    const DWORD count = holder.Query(keyword.c_str(), QueryFlag(options), &error);
    if (error.code != QueryErrorCode::None)
    {
        Fail(DescribeQueryError(error, keyword));
        return std::nullopt;
    }
    const PathStyle style = options.posixPaths ? PathStyle::Posix : PathStyle::Drive;
    std::set<std::string> paths;
    CResultRow row;
    for (DWORD index = 0; index < count && holder.FetchRow(index, &row); ++index)
        paths.insert(FormatRow(row, OutputFormat::Paths, style));
    return paths;
}

// Prints `prefix` and each path of `paths` not in `other`; false on a closed pipe.
bool PrintMissing(const std::set<std::string>& paths, const std::set<std::string>& other, const char* prefix)
{
    for (const std::string& path : paths)
        if (other.count(path) == 0 && !PrintLine(prefix + path))
            return false;
    return true;
}

// Set by the monitor's thread when a watched volume changed.
struct ChangeSignal
{
    std::mutex lock;
    std::condition_variable arrived;
    bool changed = false; // Guarded by lock.
};

// Watches the volumes whose settings ask for it (MonitorChanges), each the way the
// platform picks for it, said on standard error.
std::unique_ptr<orva::platform::VolumeChangeMonitor> WatchVolumes(const SearchOptions& options,
                                                                   const std::vector<VolumeToIndex>& volumes,
                                                                   ChangeSignal& signal)
{
    std::vector<orva::platform::VolumeChangeMonitor::Watched> watches;
    for (const VolumeToIndex& volume : volumes)
    {
        if (!volume.monitorChanges)
            continue;
        std::unique_ptr<orva::platform::VolumeWatch> watch = orva::platform::WatchVolume(volume.volumeName);
        const std::string name = volume.letter != 0 ? std::string{volume.letter, ':'} : volume.shown;
        Progress(options, "watching " + name + " " +
                              (watch ? "through the " + watch->Description() : std::string("not possible")));
        if (watch)
            watches.push_back({volume.volumeName, std::move(watch)});
    }
    if (watches.empty())
        Progress(options, "no volume is watched: the matches will not change");
    return std::make_unique<orva::platform::VolumeChangeMonitor>(
        std::move(watches),
        [&signal](const std::vector<std::u16string>&)
        {
            std::lock_guard lock(signal.lock);
            signal.changed = true;
            signal.arrived.notify_one();
        });
}

// Waits until a watched volume changed (true) or the user interrupts (false).
bool WaitForChange(ChangeSignal& signal)
{
    std::unique_lock lock(signal.lock);
    // A signal handler cannot wake the wait: look at the flag four times a second.
    while (!signal.changed && g_interrupted == 0)
        signal.arrived.wait_for(lock, std::chrono::milliseconds(250));
    return std::exchange(signal.changed, false) && g_interrupted == 0;
}

// An image re-made at the same path (a new serial number) is still the volume under its
// letter: follow it there, and say so. True when some volume was followed.
bool FollowRemadeImages(std::vector<VolumeToIndex>& volumes)
{
    bool followed = false;
    for (VolumeToIndex& volume : volumes)
    {
        if (volume.letter == 0)
            continue;
        for (const orva::platform::VolumeDescription& now : orva::platform::ListVolumes())
            if (now.letter == volume.letter && now.serialNumber != volume.serialNumber &&
                std::filesystem::is_regular_file(now.source))
            {
                char text[160];
                std::snprintf(text, sizeof text, "%c: (%s) was made anew: serial number %08X, before %08X; indexed again under %c:",
                              volume.letter, volume.shown.c_str(), now.serialNumber, volume.serialNumber, volume.letter);
                Fail(text);
                volume.volumeName = now.volumeName;
                volume.serialNumber = now.serialNumber;
                followed = true;
            }
    }
    return followed;
}

// --watch: the matches, then a "+ " line for every entry that starts matching and a
// "- " line for every one that stops, after each change of a watched volume, until
// interrupted. The index is rebuilt beside the one searched and swapped in.
int Watch(const SearchOptions& options, std::vector<VolumeToIndex> volumes, bool failed)
{
    CIndexHolder holder;
    BuildingService building{nullptr};
    bool first = true;
    const auto rebuild = [&]
    {
        building = nullptr;
        return holder.Rebuild(
            [&](COrvaService& service)
            {
                building = &service;
                std::vector<VolumeToIndex> registered = RegisterVolumes(service, volumes, first ? &failed : nullptr);
                // Those refused at first are left out from then on, as without --watch.
                if (first)
                    volumes = std::move(registered);
            });
    };
    if (!BuildIndex(options, building, rebuild))
        return kExitError;
    if (volumes.empty())
        return failed ? kExitError : Fail("no volume to index");
    ReportBuild(*holder.Current(), volumes, &failed);
    first = false;

    ChangeSignal signal;
    std::unique_ptr<orva::platform::VolumeChangeMonitor> monitor = WatchVolumes(options, volumes, signal);
    std::signal(SIGINT, [](int) { g_interrupted = 1; });
    std::signal(SIGTERM, [](int) { g_interrupted = 1; });
    std::optional<std::set<std::string>> shown = Matches(options, holder);
    if (!shown)
        return kExitError;
    if (!PrintMissing(*shown, {}, ""))
        return kExitFound;
    std::fflush(stdout);
    while (WaitForChange(signal))
    {
        if (FollowRemadeImages(volumes))
        {
            monitor.reset();
            monitor = WatchVolumes(options, volumes, signal);
        }
        if (!BuildIndex(options, building, rebuild))
            return kExitError;
        std::optional<std::set<std::string>> now = Matches(options, holder);
        if (!now)
            return kExitError;
        if (!PrintMissing(*now, *shown, "+ ") || !PrintMissing(*shown, *now, "- "))
            return kExitFound;
        std::fflush(stdout);
        shown = std::move(now);
    }
    return kExitFound;
}

int Search(const SearchOptions& options)
{
    auto service = std::make_unique<COrvaService>();
    AttachedImages images;
    bool failed = false;
    std::vector<VolumeToIndex> volumes;
    if (!CollectVolumes(options, images, &volumes, &failed))
        return kExitError;
    if (options.watch)
        return Watch(options, std::move(volumes), failed);
    volumes = RegisterVolumes(*service, std::move(volumes), &failed);
    if (volumes.empty())
        return failed ? kExitError : Fail("no volume to index");
    Progress(options, "indexing " + std::to_string(volumes.size()) + (volumes.size() == 1 ? " volume" : " volumes"));
    const BuildingService building{service.get()};
    if (!BuildIndex(options, building, [&service] { return service->CreateDatabase(); }))
        return kExitError;
    ReportBuild(*service, volumes, &failed);
    const std::u16string keyword = orva::platform::ToUtf16(options.keyword);
    const DWORD count = service->Query(keyword.c_str(), QueryFlag(options));
    if (service->GetQueryError().code != QueryErrorCode::None)
        return Fail(DescribeQueryError(service->GetQueryError(), keyword));
    ResultOrder order;
    bool descending = false;
    if (ParseSortKey(options.sort, &order, &descending) && !service->SortResults(order, descending))
        return Fail("not enough memory to sort the entries");
    if (options.count)
        std::printf("%u\n", count);
    else
        PrintRows(options, *service, count);
    std::fflush(stdout);
    // As ripgrep: an error (a volume named that could not be indexed) outweighs a match.
    return failed ? kExitError : count > 0 ? kExitFound : kExitNothing;
}
} // namespace

int main(int argc, char** argv)
{
    // Output to a closed pipe ends the listing quietly instead of killing the process
    // before attached images are detached.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    const std::optional<SearchOptions> options = ParseOptions(argc, argv, &error);
    if (!options)
        return Fail(error);
    if (options->help)
    {
        std::fputs(HelpText().c_str(), stdout);
        return kExitFound;
    }
    if (options->version)
    {
        std::printf("orva-search %s\n", ORVA_VERSION);
        return kExitFound;
    }
    return Search(*options);
}
