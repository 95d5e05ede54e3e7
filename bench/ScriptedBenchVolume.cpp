// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedBenchVolume.h"

#include "NameGenerator.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/testing/ScriptedVolume.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orva::bench
{
namespace
{
namespace pt = orva::platform::testing;

// 100 ns intervals from 1601 to 1970.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;
constexpr ULONGLONG kFirstRecord = 0x40;

// The volume's USN records one after another, and where each starts (one more offset
// than records: the end of the last).
struct PackedRecords
{
    std::vector<BYTE> records;
    std::vector<std::uint32_t> offsets;
};

PackedRecords Pack(std::size_t count, ULONGLONG rootFrn)
{
    PackedRecords packed;
    const std::vector<GeneratedEntry> tree = GenerateTree(count);
    // Parents come before their children; the keys are views of the tree's own paths.
    std::unordered_map<std::string_view, ULONGLONG> folders; // path -> FRN
    folders.reserve(count / 8);
    packed.offsets.reserve(tree.size() + 1);
    for (std::size_t i = 0; i < tree.size(); ++i)
    {
        const GeneratedEntry& entry = tree[i];
        const ULONGLONG frn = (1ull << 48) | (kFirstRecord + i);
        const std::string_view path = entry.path;
        const std::size_t slash = path.rfind('/');
        const ULONGLONG parent = slash == std::string_view::npos ? rootFrn : folders.at(path.substr(0, slash));
        if (entry.folder)
            folders.emplace(path, frn);
        packed.offsets.push_back(static_cast<std::uint32_t>(packed.records.size()));
        pt::AppendUsnRecord(packed.records, frn, parent,
                            entry.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE,
                            orva::platform::ToUtf16(entry.name));
        pt::AppendEnumAttributes(packed.records, packed.offsets.back(), entry.size,
                                 kUnixEpochAsFileTime + static_cast<ULONGLONG>(entry.mtime) * 10000000ull);
    }
    packed.offsets.push_back(static_cast<std::uint32_t>(packed.records.size()));
    return packed;
}

// The cache file: this tag, the entry count and the record bytes (64 bits each, in the
// machine's order), the offsets, the records.
constexpr char kCacheTag[8] = {'O', 'R', 'V', 'A', 'U', 'S', 'N', '1'};

bool ReadPacked(const std::string& path, std::size_t count, PackedRecords& packed)
{
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (file == nullptr)
        return false;
    char tag[sizeof kCacheTag];
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    if (std::fread(tag, sizeof tag, 1, file.get()) != 1 || std::memcmp(tag, kCacheTag, sizeof tag) != 0 ||
        std::fread(&entries, sizeof entries, 1, file.get()) != 1 || entries != count ||
        std::fread(&bytes, sizeof bytes, 1, file.get()) != 1 || bytes > UINT32_MAX)
        return false;
    packed.offsets.resize(count + 1);
    packed.records.resize(bytes);
    return std::fread(packed.offsets.data(), sizeof(std::uint32_t), count + 1, file.get()) == count + 1 &&
           std::fread(packed.records.data(), 1, bytes, file.get()) == bytes && packed.offsets.back() == bytes &&
           std::is_sorted(packed.offsets.begin(), packed.offsets.end());
}

// Written beside, then renamed over, so that an interrupted run leaves no short file.
void WritePacked(const std::string& path, const PackedRecords& packed)
{
    const std::string part = path + ".part";
    FILE* file = std::fopen(part.c_str(), "wb");
    const std::uint64_t entries = packed.offsets.size() - 1;
    const std::uint64_t bytes = packed.records.size();
    bool written = file != nullptr && std::fwrite(kCacheTag, sizeof kCacheTag, 1, file) == 1 &&
                   std::fwrite(&entries, sizeof entries, 1, file) == 1 &&
                   std::fwrite(&bytes, sizeof bytes, 1, file) == 1 &&
                   std::fwrite(packed.offsets.data(), sizeof(std::uint32_t), packed.offsets.size(), file) ==
                       packed.offsets.size() &&
                   std::fwrite(packed.records.data(), 1, bytes, file) == bytes;
    if (file != nullptr && std::fclose(file) != 0)
        written = false;
    if (!written || std::rename(part.c_str(), path.c_str()) != 0)
    {
        std::remove(part.c_str());
        std::fprintf(stderr, "orva-bench: could not cache the scripted volume in %s\n", path.c_str());
    }
}
} // namespace

void InstallScriptedVolume(char letter, std::size_t count, const std::string& cacheFile)
{
    pt::ScriptedVolume volume;
    volume.letter = letter;
    auto packed = std::make_shared<PackedRecords>();
    if (cacheFile.empty() || !ReadPacked(cacheFile, count, *packed))
    {
        // On a thread of its own, so that the generated tree's many small blocks come
        // from that thread's arena and not from the main heap. Freed there, they would
        // leave the main heap full of holes that the scripted answers below (64 KiB
        // each, one per request) touch again one after another while the build runs,
        // and the build's peak would count them: about 90 bytes per entry that the
        // build never asked for.
        std::thread([&] { *packed = Pack(count, volume.rootFrn); }).join();
        // The generated tree is gone: give its memory back now, not in the middle of
        // the first build, whose resident growth would otherwise come out negative.
        malloc_trim(0);
        if (!cacheFile.empty())
            WritePacked(cacheFile, *packed);
    }
    volume.enumerate = [packed](const MFT_ENUM_DATA_V0& request, DWORD outSize)
    {
        const std::vector<std::uint32_t>& offsets = packed->offsets;
        const ULONGLONG number =
            std::max<ULONGLONG>(request.StartFileReferenceNumber & 0xFFFFFFFFFFFFull, kFirstRecord);
        const std::size_t first = number - kFirstRecord;
        const std::size_t total = offsets.size() - 1;
        if (first >= total)
            return pt::EnumAnswer{{}, false, ERROR_HANDLE_EOF};
        std::size_t last = first;
        while (last < total && offsets[last + 1] - offsets[first] + sizeof(ULONGLONG) <= outSize)
            ++last;
        pt::EnumAnswer answer;
        answer.bytes = pt::EnumHeader(kFirstRecord + last);
        answer.bytes.insert(answer.bytes.end(), packed->records.begin() + offsets[first],
                            packed->records.begin() + offsets[last]);
        return answer;
    };
    pt::AddScriptedVolume(std::move(volume));
}
} // namespace orva::bench
