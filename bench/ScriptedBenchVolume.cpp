// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedBenchVolume.h"

#include "NameGenerator.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/testing/ScriptedVolume.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orva::bench
{
void InstallScriptedVolume(char letter, std::size_t count)
{
    // 100 ns intervals from 1601 to 1970.
    static constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;
    namespace pt = orva::platform::testing;
    static constexpr ULONGLONG kFirstRecord = 0x40;
    pt::ScriptedVolume volume;
    volume.letter = letter;
    auto records = std::make_shared<std::vector<BYTE>>();
    auto offsets = std::make_shared<std::vector<std::uint32_t>>();
    // On a thread of its own, so that the generated tree's many small blocks come from
    // that thread's arena and not from the main heap. Freed there, they would leave the
    // main heap full of holes that the scripted answers below (64 KiB each, one per
    // request) touch again one after another while the build runs, and the build's peak
    // would count them: about 90 bytes per entry that the build never asked for.
    std::thread(
        [&]
        {
            const std::vector<orva::bench::GeneratedEntry> tree = orva::bench::GenerateTree(count);
            std::map<std::string, ULONGLONG> folders; // path -> FRN
            offsets->reserve(tree.size() + 1);
            for (std::size_t i = 0; i < tree.size(); ++i)
            {
                const orva::bench::GeneratedEntry& entry = tree[i];
                const ULONGLONG frn = (1ull << 48) | (kFirstRecord + i);
                const std::size_t slash = entry.path.rfind('/');
                const ULONGLONG parent =
                    slash == std::string::npos ? volume.rootFrn : folders.at(entry.path.substr(0, slash));
                if (entry.folder)
                    folders.emplace(entry.path, frn);
                offsets->push_back(static_cast<std::uint32_t>(records->size()));
                pt::AppendUsnRecord(*records, frn, parent,
                                    entry.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE,
                                    orva::platform::ToUtf16(entry.name));
                pt::AppendEnumAttributes(*records, offsets->back(), entry.size,
                                         kUnixEpochAsFileTime +
                                             static_cast<ULONGLONG>(entry.mtime) * 10000000ull);
            }
            offsets->push_back(static_cast<std::uint32_t>(records->size()));
        })
        .join();
    // The generated tree is gone: give its memory back now, not in the middle of the
    // first build, whose resident growth would otherwise come out negative.
    malloc_trim(0);
    volume.enumerate = [records, offsets](const MFT_ENUM_DATA_V0& request, DWORD outSize)
    {
        const ULONGLONG number =
            std::max<ULONGLONG>(request.StartFileReferenceNumber & 0xFFFFFFFFFFFFull, kFirstRecord);
        const std::size_t first = number - kFirstRecord;
        const std::size_t total = offsets->size() - 1;
        if (first >= total)
            return pt::EnumAnswer{{}, false, ERROR_HANDLE_EOF};
        std::size_t last = first;
        while (last < total && (*offsets)[last + 1] - (*offsets)[first] + sizeof(ULONGLONG) <= outSize)
            ++last;
        pt::EnumAnswer answer;
        answer.bytes = pt::EnumHeader(kFirstRecord + last);
        answer.bytes.insert(answer.bytes.end(), records->begin() + (*offsets)[first],
                            records->begin() + (*offsets)[last]);
        return answer;
    };
    pt::AddScriptedVolume(std::move(volume));
}
} // namespace orva::bench
