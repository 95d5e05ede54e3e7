// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted volumes: a volume provider (platform/VolumeProvider.h) whose volumes
// answer from what a test gave. The provider is installed whenever a test adds, clears
// or shows only scripted volumes.
#include "platform/testing/ScriptedVolume.h"

#include "platform/LastError.h"
#include "platform/VolumeProvider.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace orva::platform::testing
{
namespace
{
// Sets the thread's last error before returning FALSE, so callers read failures through
// GetLastError as they would from the real calls.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The letter fills the last two hex digits of the GUID: 'Q' (0x51) ends in "...000051}\".
std::u16string DefaultVolumeName(char letter)
{
    char text[64];
    std::snprintf(text, sizeof text, "\\\\?\\Volume{5c51a7ed-0000-0000-0000-0000000000%02x}\\",
                  static_cast<unsigned char>(letter));
    // The text is ASCII, so each byte widens to one UTF-16 unit.
    return std::u16string(text, text + std::strlen(text));
}

// One volume built from a test's script. Volume queries, enumeration and journal control calls all
// answer from the script and write into the log, which the test reads back.
class Scripted final : public ProvidedVolume
{
public:
    explicit Scripted(ScriptedVolume script) : m_script(std::move(script)) {}

    char Letter()
    {
        std::lock_guard guard(m_lock);
        return m_script.letter;
    }
    ScriptedVolume::Log& Log() { return m_log; }

    VolumeDescription Description() override;
    BOOL Control(DWORD code, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                 LPDWORD bytesReturned) override;
    BOOL Attributes(std::u16string_view insidePath, WIN32_FILE_ATTRIBUTE_DATA* data) override;
    BOOL RootReference(ULONGLONG* frn) override;
    ULONGLONG DamagedRecords() override;
    void HandleCounted(int delta) override;

private:
    BOOL Enumerate(LPVOID inBuffer, LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned);

    std::mutex m_lock;
    ScriptedVolume m_script;   // Guarded by m_lock.
    ScriptedVolume::Log m_log; // Guarded by m_lock.
    // Index of the next canned enumeration answer; each request served from the list moves it on
    // by one.
    size_t m_nextAnswer = 0;   // Guarded by m_lock.
};

VolumeDescription Scripted::Description()
{
    std::lock_guard guard(m_lock);
    VolumeDescription description;
    // An empty volumeName falls back to one derived from the letter, so each letter gets its own
    // name.
    description.volumeName =
        m_script.volumeName.empty() ? DefaultVolumeName(m_script.letter) : m_script.volumeName;
    description.letter = m_script.letter;
    description.driveType = m_script.driveType;
    description.fileSystem = m_script.fileSystem;
    description.label = u"Scripted";
    description.serialNumber = m_script.serialNumber;
    description.mountPoints = m_script.mountPoints;
    // A script whose device does not open is described as unreadable.
    description.readable = m_script.deviceOpens;
    return description;
}

// A test's enumerate function runs outside the volume's lock, so that a test may hold a
// build inside it while other threads read the volume (attributes of listed rows).
BOOL Scripted::Enumerate(LPVOID inBuffer, LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned)
{
    MFT_ENUM_DATA_V0 request;
    std::memcpy(&request, inBuffer, sizeof request);
    EnumAnswer answer;
    std::function<EnumAnswer(const MFT_ENUM_DATA_V0&, DWORD)> enumerate;
    {
        std::lock_guard guard(m_lock);
        // Every request is logged, including those that fail.
        m_log.enumRequests.push_back(request);
        // A test's enumerate function takes precedence over canned answers; canned answers go out
        // in order, and once they run out enumeration fails with ERROR_HANDLE_EOF.
        if (m_script.enumerate)
            enumerate = m_script.enumerate;
        else if (m_nextAnswer < m_script.enumAnswers.size())
            answer = m_script.enumAnswers[m_nextAnswer++];
        else
            return Fail(ERROR_HANDLE_EOF);
    }
    // Called on a copy taken under the lock, after the lock is released.
    if (enumerate)
        answer = enumerate(request, outBufferSize);
    if (!answer.succeeds)
        return Fail(answer.error);
    // An answer longer than the caller's buffer is cut to the buffer's size.
    const DWORD count = static_cast<DWORD>(std::min<size_t>(answer.bytes.size(), outBufferSize));
    // An empty answer has no bytes to copy (and its data() may be null).
    if (count != 0)
        std::memcpy(outBuffer, answer.bytes.data(), count);
    *bytesReturned = count;
    return TRUE;
}

BOOL Scripted::Control(DWORD code, LPVOID inBuffer, DWORD, LPVOID outBuffer, DWORD outBufferSize,
                       LPDWORD bytesReturned)
{
    // Handled before the lock is taken: Enumerate takes the non-recursive lock itself, and taking
    // it twice would deadlock.
    if (code == FSCTL_ENUM_USN_DATA)
        return Enumerate(inBuffer, outBuffer, outBufferSize, bytesReturned);
    std::lock_guard guard(m_lock);
    switch (code)
    {
    case FSCTL_QUERY_USN_JOURNAL:
        // Queries are counted whether or not they succeed.
        ++m_log.queries;
        if (!m_script.journalQuerySucceeds)
            return Fail(ERROR_JOURNAL_NOT_ACTIVE);
        std::memcpy(outBuffer, &m_script.journal, sizeof m_script.journal);
        *bytesReturned = sizeof m_script.journal;
        return TRUE;
    case FSCTL_CREATE_USN_JOURNAL:
    {
        CREATE_USN_JOURNAL_DATA request;
        std::memcpy(&request, inBuffer, sizeof request);
        m_log.creates.push_back(request);
        if (!m_script.journalCreateSucceeds)
            return Fail(ERROR_ACCESS_DENIED);
        // A successful create makes the journal active and gives it the requested sizes, which
        // later queries report; its identifier stays unchanged.
        m_script.journalQuerySucceeds = true;
        m_script.journal.MaximumSize = request.MaximumSize;
        m_script.journal.AllocationDelta = request.AllocationDelta;
        return TRUE;
    }
    case FSCTL_DELETE_USN_JOURNAL:
    {
        DELETE_USN_JOURNAL_DATA request;
        std::memcpy(&request, inBuffer, sizeof request);
        m_log.deletes.push_back(request);
        if (!m_script.journalQuerySucceeds)
            return Fail(ERROR_JOURNAL_NOT_ACTIVE);
        // A delete needs an active journal and its current identifier; a successful one
        // deactivates it, so later queries fail.
        if (request.UsnJournalID != m_script.journal.UsnJournalID)
            return Fail(ERROR_INVALID_PARAMETER);
        m_script.journalQuerySucceeds = false;
        return TRUE;
    }
    default:
        // Every other control code fails with ERROR_INVALID_FUNCTION.
        return Fail(ERROR_INVALID_FUNCTION);
    }
}

BOOL Scripted::Attributes(std::u16string_view insidePath, WIN32_FILE_ATTRIBUTE_DATA* data)
{
    std::lock_guard guard(m_lock);
    // The lookup is exact, so a path that differs only in case is not found.
    auto found = m_script.attributes.find(std::u16string(insidePath));
    if (found == m_script.attributes.end())
        return Fail(ERROR_FILE_NOT_FOUND);
    *data = found->second;
    return TRUE;
}

BOOL Scripted::RootReference(ULONGLONG* frn)
{
    std::lock_guard guard(m_lock);
    if (!m_script.rootOpens)
        return Fail(ERROR_ACCESS_DENIED);
    *frn = m_script.rootFrn;
    return TRUE;
}

ULONGLONG Scripted::DamagedRecords()
{
    std::lock_guard guard(m_lock);
    return m_script.damagedRecords;
}

void Scripted::HandleCounted(int delta)
{
    std::lock_guard guard(m_lock);
    // Adds the delta to the log's open-handle count; the delta may be negative.
    m_log.openHandles += delta;
}

class ScriptedProvider final : public VolumeProvider
{
public:
    // Unregisters itself so that no pointer to the destroyed provider stays installed.
    ~ScriptedProvider() override { SetVolumeProvider(nullptr); }

    std::vector<std::shared_ptr<ProvidedVolume>> Volumes() override
    {
        std::lock_guard guard(m_lock);
        return {m_volumes.begin(), m_volumes.end()};
    }
    // The flag is read on its own, with no other data ordered by it, so relaxed ordering is
    // enough.
    bool HidesMachineVolumes() override { return m_only.load(std::memory_order_relaxed); }

    ScriptedVolume::Log& Add(ScriptedVolume script)
    {
        auto volume = std::make_shared<Scripted>(std::move(script));
        const char letter = volume->Letter();
        std::lock_guard guard(m_lock);
        // A volume with the same nonzero letter is replaced; volumes with letter 0 are always
        // added. Example: adding two 'Q' scripts leaves only the second, while two with letter 0
        // are both kept.
        auto same = std::find_if(m_volumes.begin(), m_volumes.end(),
                                 [&](const auto& other) { return letter != 0 && other->Letter() == letter; });
        if (same != m_volumes.end())
            *same = volume;
        else
            m_volumes.push_back(volume);
        return volume->Log();
    }
    void Clear()
    {
        std::lock_guard guard(m_lock);
        // Volumes already handed out by Volumes() stay alive through the shared pointers their
        // callers hold.
        m_volumes.clear();
    }
    void ShowOnly(bool only) { m_only.store(only, std::memory_order_relaxed); }

private:
    std::mutex m_lock;
    std::vector<std::shared_ptr<Scripted>> m_volumes; // Guarded by m_lock.
    std::atomic<bool> m_only{false};
};

// Installed again on every use, so that a test that put a provider of its own in place
// gets the scripted volumes back with its next call here.
ScriptedProvider& Provider()
{
    static ScriptedProvider provider;
    // Reinstalled on each call because another provider may have replaced this one in between.
    SetVolumeProvider(&provider);
    return provider;
}
} // namespace

ScriptedVolume::Log& AddScriptedVolume(ScriptedVolume volume)
{
    return Provider().Add(std::move(volume));
}

void ClearScriptedVolumes()
{
    Provider().Clear();
}

void ShowOnlyScriptedVolumes(bool only)
{
    Provider().ShowOnly(only);
}

void AppendUsnRecord(std::vector<BYTE>& bytes, ULONGLONG frn, ULONGLONG parentFrn, DWORD attributes,
                     std::u16string_view name, USN usn)
{
    const size_t nameBytes = name.size() * sizeof(WCHAR);
    // The record's fixed part up to FileName, plus the name, rounded up to 8 bytes. Example:
    // "a.txt" is 10 bytes, and 60 + 10 = 70 rounds up to 72.
    const size_t length = (offsetof(USN_RECORD_V2, FileName) + nameBytes + 7) & ~size_t{7};
    USN_RECORD_V2 record{};
    record.RecordLength = static_cast<DWORD>(length);
    record.MajorVersion = 2;
    record.FileReferenceNumber = frn;
    record.ParentFileReferenceNumber = parentFrn;
    record.Usn = usn;
    record.FileAttributes = attributes;
    record.FileNameLength = static_cast<WORD>(nameBytes);
    record.FileNameOffset = offsetof(USN_RECORD_V2, FileName);
    const size_t start = bytes.size();
    // Resizing zeroes the padding; only the fixed part of the struct is copied, and the name
    // follows it.
    bytes.resize(start + length, 0);
    std::memcpy(bytes.data() + start, &record, offsetof(USN_RECORD_V2, FileName));
    std::memcpy(bytes.data() + start + offsetof(USN_RECORD_V2, FileName), name.data(), nameBytes);
}

// `recordStart` must be where the record begins, that is the vector's size before AppendUsnRecord.
void AppendEnumAttributes(std::vector<BYTE>& bytes, size_t recordStart, ULONGLONG size,
                          ULONGLONG lastWriteTime)
{
    const ORVA_ENUM_ATTRIBUTES attributes{
        static_cast<LONGLONG>(size),
        {static_cast<DWORD>(lastWriteTime), static_cast<DWORD>(lastWriteTime >> 32)}};
    const auto* raw = reinterpret_cast<const BYTE*>(&attributes);
    bytes.insert(bytes.end(), raw, raw + sizeof attributes);
    const DWORD length = static_cast<DWORD>(bytes.size() - recordStart);
    // Rewrites RecordLength to cover the record and the appended attributes, so a reader stepping
    // by RecordLength passes over both.
    std::memcpy(bytes.data() + recordStart + offsetof(USN_RECORD_V2, RecordLength), &length, sizeof length);
}

std::vector<BYTE> EnumHeader(ULONGLONG nextFrn)
{
    // The output begins with the next file reference number, as FSCTL_ENUM_USN_DATA output does;
    // records are appended after it.
    std::vector<BYTE> bytes(sizeof nextFrn);
    std::memcpy(bytes.data(), &nextFrn, sizeof nextFrn);
    return bytes;
}
} // namespace orva::platform::testing
