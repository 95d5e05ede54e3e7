// SPDX-License-Identifier: GPL-3.0-or-later
#include "VolumeTable.h"

#include "platform/Paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <utility>

namespace orva::platform::volume
{
namespace
{
// How long a probed table is trusted. Drive-map changes invalidate it at once; other
// changes (a device plugged in, a mount) show within this time and one probe. A table
// past it still answers while a thread of its own probes again: the drive resolver asks
// for it for every result row painted, and a probe of the block devices takes about
// 10 ms, more on a busy machine.
constexpr auto kTableLifetime = std::chrono::seconds(2);

struct DriveMapStamp
{
    std::string file;
    long long modified = 0;
    long long size = -1;
    unsigned long long inode = 0;
    bool operator==(const DriveMapStamp&) const = default;
};

DriveMapStamp StampOfDriveMap()
{
    DriveMapStamp stamp;
    stamp.file = ConfigFolderPath() + "/drives.ini";
    struct stat status = {};
    if (::stat(stamp.file.c_str(), &status) == 0)
    {
        stamp.modified = status.st_mtim.tv_sec * 1000000000ll + status.st_mtim.tv_nsec;
        stamp.size = status.st_size;
        stamp.inode = status.st_ino;
    }
    return stamp;
}

struct KeptTable
{
    std::mutex lock;
    bool valid = false;                          // Guarded by lock.
    std::chrono::steady_clock::time_point taken; // Guarded by lock.
    DriveMapStamp stamp;                         // Guarded by lock.
    std::vector<VolumeEntry> volumes;            // Guarded by lock.
    // Counts the look-ups' own probes and the invalidations: a refresh begun before one
    // of them is not kept.
    unsigned generation = 0;                     // Guarded by lock.
    bool refreshing = false;                     // Guarded by lock.
    bool exiting = false;                        // Guarded by lock.
    std::thread refresher;                       // Guarded by lock.
    // Held through every probe, which writes the letters it gives out to the drive map.
    // Taken after `lock` by a look-up that probes; the refresher holds it alone.
    std::mutex probing;
};

// The installed provider (SetVolumeProvider), null when there is none.
std::atomic<VolumeProvider*> g_provider{nullptr};

KeptTable& Kept()
{
    static KeptTable table;
    return table;
}

// The machine's volumes and the drive map's stamp that goes with them, one probe at a
// time.
std::vector<VolumeEntry> Probe(KeptTable& table, DriveMapStamp& stamp)
{
    std::lock_guard probing(table.probing);
    std::vector<VolumeEntry> volumes = ProbeMachineVolumes();
    // Letters first seen during the probe were written to the map: stamp after it.
    stamp = StampOfDriveMap();
    return volumes;
}

// Waits for a refresh still running, and lets no other start: at exit, before the
// objects a probe uses are destroyed (registered after the first probe made them).
void JoinRefresher()
{
    KeptTable& table = Kept();
    std::thread refresher;
    {
        std::lock_guard guard(table.lock);
        table.exiting = true;
        refresher = std::move(table.refresher);
    }
    if (refresher.joinable())
        refresher.join();
}

// Probes again on a thread of its own, the kept table answering meanwhile; false when
// that cannot be (no thread, or the process is exiting). `table.lock` is held.
bool RefreshInBackground(KeptTable& table)
{
    static const bool joinsAtExit = std::atexit(JoinRefresher) == 0;
    if (!joinsAtExit || table.exiting)
        return false;
    // The last refresh said it was done under the lock, which this thread holds now: it
    // has nothing left to do but end.
    if (table.refresher.joinable())
        table.refresher.join();
    const unsigned generation = table.generation;
    try
    {
        table.refresher = std::thread([&table, generation] {
            const auto started = std::chrono::steady_clock::now();
            DriveMapStamp stamp;
            std::vector<VolumeEntry> volumes = Probe(table, stamp);
            std::lock_guard guard(table.lock);
            if (table.generation == generation)
            {
                table.volumes = std::move(volumes);
                table.stamp = std::move(stamp);
                table.taken = started;
            }
            table.refreshing = false;
        });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    table.refreshing = true;
    return true;
}

// Calls visit(volumes) with the machine's volumes, under the table's lock: probed first
// when there is no table or the drive map changed, probed again in the background when
// the table is only old.
template <typename Visit>
void VisitMachineVolumes(const Visit& visit)
{
    KeptTable& table = Kept();
    std::lock_guard guard(table.lock);
    const auto now = std::chrono::steady_clock::now();
    const bool old = now - table.taken > kTableLifetime;
    if (!table.valid || !(StampOfDriveMap() == table.stamp) ||
        (old && !table.refreshing && !RefreshInBackground(table)))
    {
        table.volumes = Probe(table, table.stamp);
        table.taken = now;
        table.valid = true;
        ++table.generation;
    }
    visit(std::as_const(table.volumes));
}

char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualIgnoringCase(std::u16string_view left, std::u16string_view right)
{
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [](char16_t a, char16_t b) { return Lower(a) == Lower(b); });
}

// 64-bit FNV-1a, seeded, for names derived from a volume's identity.
std::uint64_t Fnv1a(std::string_view text, std::uint64_t seed)
{
    std::uint64_t hash = seed;
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::vector<VolumeEntry> ProvidedVolumes(VolumeProvider& provider)
{
    std::vector<VolumeEntry> entries;
    for (std::shared_ptr<ProvidedVolume>& volume : provider.Volumes())
    {
        VolumeEntry entry;
        entry.description = volume->Description();
        entry.provided = std::move(volume);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The first volume, in the order of AllVolumes, that `match` accepts. Only that one is
// copied: a drive-letter path is resolved for every result row shown.
template <typename Match>
std::optional<VolumeEntry> FindVolume(const Match& match)
{
    VolumeProvider* provider = g_provider.load(std::memory_order_acquire);
    if (provider != nullptr)
    {
        for (VolumeEntry& volume : ProvidedVolumes(*provider))
            if (match(volume))
                return std::move(volume);
        if (provider->HidesMachineVolumes())
            return std::nullopt;
    }
    std::optional<VolumeEntry> found;
    VisitMachineVolumes([&](const std::vector<VolumeEntry>& volumes) {
        const auto at = std::find_if(volumes.begin(), volumes.end(), match);
        if (at != volumes.end())
            found = *at;
    });
    return found;
}
} // namespace

std::vector<VolumeEntry> AllVolumes()
{
    VolumeProvider* provider = g_provider.load(std::memory_order_acquire);
    std::vector<VolumeEntry> volumes;
    if (provider != nullptr)
    {
        volumes = ProvidedVolumes(*provider);
        if (provider->HidesMachineVolumes())
            return volumes;
    }
    VisitMachineVolumes([&volumes](const std::vector<VolumeEntry>& machine) {
        volumes.insert(volumes.end(), machine.begin(), machine.end());
    });
    return volumes;
}

void InvalidateVolumes()
{
    KeptTable& table = Kept();
    std::lock_guard guard(table.lock);
    table.valid = false;
    ++table.generation;
}

bool IsVolumeName(std::u16string_view text)
{
    constexpr std::u16string_view prefix = u"\\\\?\\Volume{";
    constexpr std::u16string_view pattern = u"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != prefix.size() + pattern.size() + 2 ||
        !EqualIgnoringCase(text.substr(0, prefix.size()), prefix))
        return false;
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        char16_t c = text[prefix.size() + i];
        bool hex = (c >= u'0' && c <= u'9') || (Lower(c) >= u'a' && Lower(c) <= u'f');
        if (pattern[i] == u'-' ? c != u'-' : !hex)
            return false;
    }
    return text.substr(prefix.size() + pattern.size()) == u"}\\";
}

bool VolumeNamesEqual(std::u16string_view left, std::u16string_view right)
{
    return !left.empty() && EqualIgnoringCase(left, right);
}

char DriveRootLetter(std::u16string_view text)
{
    if ((text.size() != 2 && text.size() != 3) || text[1] != u':' ||
        (text.size() == 3 && text[2] != u'\\' && text[2] != u'/'))
        return 0;
    char16_t letter = text[0];
    if (letter >= u'a' && letter <= u'z')
        letter = static_cast<char16_t>(letter - u'a' + u'A');
    return letter > 0 && letter < 0x80 ? static_cast<char>(letter) : 0;
}

std::optional<VolumeEntry> FindVolumeByName(std::u16string_view volumeName)
{
    return FindVolume([volumeName](const VolumeEntry& volume) {
        return VolumeNamesEqual(volume.description.volumeName, volumeName);
    });
}

std::optional<VolumeEntry> FindVolumeByLetter(char letter)
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter == 0)
        return std::nullopt;
    return FindVolume([letter](const VolumeEntry& volume) { return volume.description.letter == letter; });
}

std::optional<VolumeEntry> FindVolumeByRoot(std::u16string_view root)
{
    if (IsVolumeName(root))
        return FindVolumeByName(root);
    if (char letter = DriveRootLetter(root))
        return FindVolumeByLetter(letter);
    return std::nullopt;
}

std::u16string MakeVolumeName(const std::string& partitionGuid, const std::string& fileSystemUuid,
                              const std::string& place)
{
    std::string guid = partitionGuid;
    if (guid.size() != 36)
    {
        const std::string identity = fileSystemUuid + "|" + place;
        const std::uint64_t high = Fnv1a(identity, 0xcbf29ce484222325ull);
        const std::uint64_t low = Fnv1a(identity, 0x84222325cbf29ce4ull);
        char text[40];
        std::snprintf(
            text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
            static_cast<unsigned long long>(high >> 32), static_cast<unsigned long long>(high >> 16 & 0xFFFF),
            static_cast<unsigned long long>(high & 0xFFFF), static_cast<unsigned long long>(low >> 48),
            static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
        guid = text;
    }
    std::transform(guid.begin(), guid.end(), guid.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    return u"\\\\?\\Volume{" + ToUtf16(guid) + u"}\\";
}
} // namespace orva::platform::volume

void orva::platform::SetVolumeProvider(VolumeProvider* provider)
{
    orva::platform::volume::g_provider.store(provider, std::memory_order_release);
}
