// SPDX-License-Identifier: GPL-3.0-or-later
// The search language, parser and matcher, on any query text over a small index of
// awkward names (accents both ways, Chinese, the language's own characters, a deep
// folder, sizes and times).
//
// Input: the query in UTF-8 (ill-formed bytes become U+FFFD), cut at the first zero.
//
// Properties: a refused query answers 0 with a place inside the query; an answered one
// finds exactly what the straightforward reference meaning finds (QueryReference.h),
// folders first, and every row below its count is given. Nothing may crash, hang (a
// regular expression is cut by its step limit) or leak.
#include "FuzzSupport.h"

#include "QueryParser.h"
#include "QueryReference.h"
#include "orva/OrvaService.h"
#include "orva/ResultRow.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/TextConversion.h"
#include "platform/testing/PathList.h"
#include "platform/testing/ScriptedVolume.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace pt = orva::platform::testing;
using orva::enginetest::ReferenceEntry;
using orva::fuzz::Require;

constexpr char kLetter = 'Q';
const char16_t kVolumeName[] = u"\\\\?\\Volume{5c51a7ed-f022-0000-0000-000000000051}\\";
constexpr ULONGLONG kDay = 864'000'000'000ull;
// 2024-06-01 00:00 UTC.
constexpr ULONGLONG k2024 = 133'616'160'000'000'000ull;

// Paths below the root, '\'-separated; a trailing '\' marks a folder (PathList.h).
const std::vector<pt::PathEntry> kEntries{
    {u"docs\\", 0, k2024},
    {u"docs\\2024\\", 0, k2024 + kDay},
    {u"docs\\2024\\2024 Annual Report.pdf", 3 << 20, k2024 - 90 * kDay},
    {u"docs\\2024\\deep\\", 0, k2024},
    {u"docs\\2024\\deep\\bottom.txt", 0, k2024 - 400 * kDay},
    {u"Photos\\", 0, 0},
    {u"Photos\\IMG_0001.JPG", 5 << 20, k2024 - 2000 * kDay},
    {u"Photos\\img_0002_thumb.jpg", 1024, k2024 + 10 * kDay},
    {u"R\u00E9sum\u00E9.pdf", 1025, k2024},
    {u"Re\u0301sume\u0301.docx", 1 << 20, k2024 + 400 * kDay},
    {u"\u62A5\u544A2024.txt", 100, k2024},
    {u"say \"hi\" (1) | !x*?.txt", 7, k2024},
    {u"\u212Aelvin.TXT", 1, 1},
    {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", 33, k2024},
    {u"noext", 0, k2024},
};

int QuietBox(LPCWSTR, UINT) { return IDOK; }

// The index of kEntries and the same entries as the reference sees them, made once.
struct Index
{
    std::unique_ptr<COrvaService> service;
    std::vector<ReferenceEntry> entries;
};

const Index& Indexed()
{
    static const Index index = [] {
        Require(chdir(orva::fuzz::ScratchFolder().c_str()) == 0, "the scratch folder is the current directory");
        AfxSetMessageBoxHandler(QuietBox);
        pt::ScriptedVolume volume;
        volume.letter = kLetter;
        volume.volumeName = kVolumeName;
        std::vector<BYTE> bytes = pt::EnumHeader(0x40 + kEntries.size());
        Index built;
        const std::u16string root{static_cast<char16_t>(kLetter), u':'};
        for (const pt::PathRecord& record :
             pt::RecordsFromPaths(kEntries, volume.rootFrn, (1ull << 48) | 0x40))
        {
            const size_t start = bytes.size();
            pt::AppendUsnRecord(bytes, record.frn, record.parentFrn,
                                record.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE,
                                record.name);
            pt::AppendEnumAttributes(bytes, start, record.size, record.time);
            built.entries.push_back({record.name,
                                     record.parentPath.empty() ? root : root + u'\\' + record.parentPath,
                                     record.folder, record.size, record.time});
        }
        volume.enumAnswers.push_back(pt::EnumAnswer{bytes});
        pt::AddScriptedVolume(std::move(volume));
        built.service = std::make_unique<COrvaService>();
        Require(built.service->AddVolume(0x5C1A7ED1, kVolumeName, 1 << 20, 1 << 16, 0, FALSE) != FALSE,
                "the scripted volume registers");
        Require(built.service->CreateDatabase() == kEntries.size(), "every entry is indexed");
        std::remove("Perf.log");
        return built;
    }();
    return index;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Index& index = Indexed();
    COrvaService& service = *index.service;
    std::u16string query = orva::platform::ToUtf16({reinterpret_cast<const char*>(data), size});
    query.resize(std::find(query.begin(), query.end(), u'\0') - query.begin());

    const DWORD count = service.Query(query.c_str(), _QUERY_LANGUAGE);
    const QueryError error = service.GetQueryError();
    if (error.code != QueryErrorCode::None)
    {
        Require(count == 0, "a refused query finds nothing");
        Require(error.position <= query.size(), "the fault lies inside the query");
        return 0;
    }
    Require(count <= kEntries.size(), "no more rows than entries");
    std::vector<std::u16string> found;
    CResultRow row;
    bool fileSeen = false;
    for (DWORD i = 0; i < count; ++i)
    {
        Require(FetchResultRow(service, i, &row) != FALSE, "a row below the count is given");
        Require(!(fileSeen && row.isFolder), "folders come first");
        fileSeen = fileSeen || !row.isFolder;
        found.push_back(row.FullPath());
    }
    Require(FetchResultRow(service, count, &row) == FALSE, "the row at the count is not given");

    orva::engine::QueryNode tree;
    QueryError parsed;
    Require(orva::engine::ParseQuery(query.c_str(), tree, parsed), "the reference parses what the engine parsed");
    std::vector<std::u16string> expected;
    if (tree.kind == orva::engine::QueryNode::Kind::And && tree.children.empty())
    {
        for (const ReferenceEntry& entry : index.entries)
            expected.push_back(entry.folderPath + u'\\' + entry.name);
    }
    else
    {
        for (const ReferenceEntry& entry : index.entries)
        {
            if (orva::enginetest::ReferenceMatches(tree, entry))
                expected.push_back(entry.folderPath + u'\\' + entry.name);
        }
    }
    std::vector<std::u16string> foundSorted = found;
    std::sort(foundSorted.begin(), foundSorted.end());
    std::sort(expected.begin(), expected.end());
    if (foundSorted != expected)
    {
        std::fprintf(stderr, "found %zu, the reference %zu\n", found.size(), expected.size());
        Require(false, "the engine finds what the reference meaning finds");
    }
    return 0;
}
