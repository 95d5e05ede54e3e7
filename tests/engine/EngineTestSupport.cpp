// SPDX-License-Identifier: GPL-3.0-or-later
#include "EngineTestSupport.h"

#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/testing/PerfLog.h"

#include <cstring>
#include <map>
#include <unistd.h>

namespace orva::enginetest
{
// Static because the message-box handler set in SetUp is a capture-free lambda, so it can only
// reach a static vector, not the fixture's members.
std::vector<std::u16string> EngineFixture::boxes;

void EngineFixture::SetUp()
{
    // Saved so TearDown can leave the scratch directory before deleting it.
    m_previous = std::filesystem::current_path();
    char pattern[] = "/tmp/orva-engine-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in the writable array itself; on failure ASSERT_NE ends SetUp
    // and the test.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_directory = pattern;
    // Perf.log is written to the current directory, which is why the PerfLog readers look in
    // m_directory.
    std::filesystem::current_path(m_directory);
    pt::ClearScriptedVolumes();
    pt::HeapFailNone();
    boxes.clear();
    // Every box is recorded and answered IDOK, so no test waits on one.
    m_previousHandler = AfxSetMessageBoxHandler([](LPCWSTR text, UINT) {
        boxes.emplace_back(text);
        return IDOK;
    });
}

void EngineFixture::TearDown()
{
    pt::HeapFailNone();
    pt::ClearScriptedVolumes();
    AfxSetMessageBoxHandler(m_previousHandler);
    // The current directory must move back first, otherwise remove_all would delete the directory
    // the process is still in.
    std::filesystem::current_path(m_previous);
    std::filesystem::remove_all(m_directory);
}

std::vector<BYTE> EngineFixture::PerfLogBytes() const { return pt::PerfLogBytes(m_directory / "Perf.log"); }

std::u16string EngineFixture::PerfLogText() const { return pt::PerfLogText(m_directory / "Perf.log"); }

std::vector<std::u16string> EngineFixture::PerfLogLabels() const { return pt::PerfLogLabels(m_directory / "Perf.log"); }

std::u16string VolumeNameOf(char letter)
{
    static const char16_t hex[] = u"0123456789abcdef";
    std::u16string name = u"\\\\?\\Volume{0e9a1e57-0000-0000-0000-0000000000";
    // Two lowercase hex digits of the letter's byte end the GUID: 'C' (0x43) gives "...000043}\".
    name += hex[(letter >> 4) & 0xF];
    name += hex[letter & 0xF];
    name += u"}\\";
    return name;
}

pt::ScriptedVolume BareVolume(char letter, DWORD serial)
{
    pt::ScriptedVolume volume;
    volume.letter = letter;
    volume.volumeName = VolumeNameOf(letter);
    volume.serialNumber = serial;
    volume.rootFrn = kRootFrn;
    return volume;
}

pt::ScriptedVolume VolumeWith(char letter, DWORD serial, const std::vector<Entry>& records)
{
    // Answers fill at most 64 KiB, as the engine's buffer; each continues at the FRN
    // after its last record. Answers are chosen by the start FRN, so every build of the
    // volume sees the same enumeration.
    std::map<ULONGLONG, pt::EnumAnswer> answers;
    ULONGLONG start = 0;
    std::vector<BYTE> bytes = pt::EnumHeader(0);
    for (const Entry& record : records)
    {
        std::vector<BYTE> one;
        pt::AppendUsnRecord(one, record.frn, record.parent, record.folder ? kDirectory : 0x20, record.name);
        // The attribute trailer is only added when a size or time was given, so plain entries stay
        // bare records.
        if (record.size != 0 || record.time != 0)
            pt::AppendEnumAttributes(one, 0, record.size, record.time);
        // Adding this record would pass 64 KiB, so the current answer is closed first, keyed by
        // its start FRN. The next answer starts at the continuation FRN stored in the first 8
        // bytes of the closed answer's header.
        if (bytes.size() + one.size() > 0x10000)
        {
            ULONGLONG next;
            std::memcpy(&next, bytes.data(), sizeof next);
            answers[start] = {std::move(bytes)};
            start = next;
            bytes = pt::EnumHeader(0);
        }
        bytes.insert(bytes.end(), one.begin(), one.end());
        // The continuation FRN keeps only the low 48 bits and adds 1: 0x0001000000000041 gives
        // 0x42.
        const ULONGLONG next = (record.frn & 0xFFFFFFFFFFFFull) + 1;
        std::memcpy(bytes.data(), &next, sizeof next);
    }
    // Even with no records, an answer holding only the header is stored under start 0.
    answers[start] = {std::move(bytes)};
    pt::ScriptedVolume volume = BareVolume(letter, serial);
    volume.enumerate = [answers](const MFT_ENUM_DATA_V0& request, DWORD) {
        const auto found = answers.find(request.StartFileReferenceNumber);
        // A start FRN with no answer gets an empty reply with ERROR_HANDLE_EOF, which ends the
        // enumeration.
        return found != answers.end() ? found->second : pt::EnumAnswer{{}, false, ERROR_HANDLE_EOF};
    };
    return volume;
}

std::vector<Entry> EntriesFromPaths(const std::vector<pt::PathEntry>& entries)
{
    std::vector<Entry> records;
    for (pt::PathRecord& record : pt::RecordsFromPaths(entries, kRootFrn, /*firstFrn=*/0x100))
        records.push_back(
            {record.frn, record.parentFrn, record.folder, std::move(record.name), record.size, record.time});
    return records;
}

Row GetRow(COrvaService& service, DWORD row)
{
    CResultRow fetched;
    EXPECT_TRUE(FetchResultRow(service, row, &fetched));
    // The FILETIME halves are combined as high << 32 | low; a row counts as a folder only when
    // isFolder is exactly 1.
    return {fetched.name, fetched.path, fetched.isFolder == 1, static_cast<ULONGLONG>(fetched.size.QuadPart),
            (ULONGLONG{fetched.lastWriteTime.dwHighDateTime} << 32) | fetched.lastWriteTime.dwLowDateTime};
}

std::vector<Row> AllRows(COrvaService& service, DWORD count)
{
    std::vector<Row> rows;
    for (DWORD row = 0; row < count; ++row)
        rows.push_back(GetRow(service, row));
    return rows;
}

std::string Utf8(std::u16string_view text) { return orva::platform::ToUtf8(text); }
} // namespace orva::enginetest
