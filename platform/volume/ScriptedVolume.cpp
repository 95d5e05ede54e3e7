// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted-volume test seam: volumes whose answers a test gives.
#include "ScriptedState.h"

#include "platform/LastError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orva::platform::volume
{
namespace
{
// The registry holds shared ownership of each volume's state. ScriptedVolumes takes the registry
// lock before each state's lock, and other code must keep that order.
struct ScriptedRegistry
{
    std::mutex lock;
    std::vector<std::shared_ptr<ScriptedState>> volumes; // Guarded by lock.
};

ScriptedRegistry& Registry()
{
    // A function-local static is built on first use, so the registry exists before any test adds a
    // volume.
    static ScriptedRegistry registry;
    return registry;
}

std::u16string DefaultVolumeName(char letter)
{
    char text[64];
    // The letter fills the last two hex digits, so 'E' (0x45) ends the name in "...000045}\". The
    // text is ASCII, so widening byte by byte to char16_t keeps it intact.
    std::snprintf(text, sizeof text, "\\\\?\\Volume{5c51a7ed-0000-0000-0000-0000000000%02x}\\",
                  static_cast<unsigned char>(letter));
    return std::u16string(text, text + std::strlen(text));
}

BOOL Fail(DWORD error)
{
    // Sets the thread's last error and returns FALSE, so callers can write "return Fail(code)".
    SetLastError(error);
    return FALSE;
}

// A test's enumerate function runs outside the volume's lock, so that a test may hold a
// build inside it while other threads read the volume (attributes of listed rows).
BOOL Enumerate(ScriptedState& state, LPVOID inBuffer, LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned)
{
    MFT_ENUM_DATA_V0 request;
    // inBuffer must hold a whole MFT_ENUM_DATA_V0. The request is logged before the outcome is
    // decided, so failing calls are recorded too.
    std::memcpy(&request, inBuffer, sizeof request);
    testing::EnumAnswer answer;
    std::function<testing::EnumAnswer(const MFT_ENUM_DATA_V0&, DWORD)> enumerate;
    {
        std::lock_guard guard(state.lock);
        state.log.enumRequests.push_back(request);
        // A scripted function takes precedence over canned answers. Canned answers are used in
        // order through nextAnswer, and once they run out every call fails with ERROR_HANDLE_EOF.
        // The function is copied under the lock and called after the lock is released.
        if (state.script.enumerate)
            enumerate = state.script.enumerate;
        else if (state.nextAnswer < state.script.enumAnswers.size())
            answer = state.script.enumAnswers[state.nextAnswer++];
        else
            return Fail(ERROR_HANDLE_EOF);
    }
    if (enumerate)
        answer = enumerate(request, outBufferSize);
    if (!answer.succeeds)
        return Fail(answer.error);
    // An answer longer than the buffer is cut to fit, for example 100 bytes into a 64-byte buffer
    // returns 64. bytesReturned is written only on success.
    const DWORD count = static_cast<DWORD>(std::min<size_t>(answer.bytes.size(), outBufferSize));
    // An empty answer has no bytes to copy (and its data() may be null).
    if (count != 0)
        std::memcpy(outBuffer, answer.bytes.data(), count);
    *bytesReturned = count;
    return TRUE;
}
} // namespace

std::vector<VolumeEntry> ScriptedVolumes()
{
    ScriptedRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    std::vector<VolumeEntry> entries;
    for (const std::shared_ptr<ScriptedState>& state : registry.volumes)
    {
        std::lock_guard scriptGuard(state->lock);
        const testing::ScriptedVolume& script = state->script;
        VolumeEntry entry;
        VolumeDescription& description = entry.description;
        description.volumeName =
            script.volumeName.empty() ? DefaultVolumeName(script.letter) : script.volumeName;
        description.letter = script.letter;
        description.driveType = script.driveType;
        description.fileSystem = script.fileSystem;
        // Every scripted volume gets the same label. readable follows whether the script lets the
        // device open.
        description.label = u"Scripted";
        description.serialNumber = script.serialNumber;
        description.mountPoints = script.mountPoints;
        description.readable = script.deviceOpens;
        entry.scripted = state;
        entries.push_back(std::move(entry));
    }
    return entries;
}

BOOL ScriptedControl(ScriptedState& state, DWORD code, LPVOID inBuffer, DWORD, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned)
{
    // This case is dispatched before state.lock is taken because Enumerate locks the same
    // non-recursive mutex itself, and its test function must run unlocked.
    if (code == FSCTL_ENUM_USN_DATA)
        return Enumerate(state, inBuffer, outBuffer, outBufferSize, bytesReturned);
    std::lock_guard guard(state.lock);
    testing::ScriptedVolume& script = state.script;
    switch (code)
    {
    case FSCTL_QUERY_USN_JOURNAL:
        // Queries are counted even when they fail. outBuffer must have room for the whole journal
        // structure.
        ++state.log.queries;
        if (!script.journalQuerySucceeds)
            return Fail(ERROR_JOURNAL_NOT_ACTIVE);
        std::memcpy(outBuffer, &script.journal, sizeof script.journal);
        *bytesReturned = sizeof script.journal;
        return TRUE;
    case FSCTL_CREATE_USN_JOURNAL:
    {
        CREATE_USN_JOURNAL_DATA request;
        std::memcpy(&request, inBuffer, sizeof request);
        state.log.creates.push_back(request);
        if (!script.journalCreateSucceeds)
            return Fail(ERROR_ACCESS_DENIED);
        // A successful create makes later queries succeed and copies only the two size fields, so
        // the scripted UsnJournalID is unchanged.
        script.journalQuerySucceeds = true;
        script.journal.MaximumSize = request.MaximumSize;
        script.journal.AllocationDelta = request.AllocationDelta;
        return TRUE;
    }
    case FSCTL_DELETE_USN_JOURNAL:
    {
        DELETE_USN_JOURNAL_DATA request;
        std::memcpy(&request, inBuffer, sizeof request);
        state.log.deletes.push_back(request);
        if (!script.journalQuerySucceeds)
            return Fail(ERROR_JOURNAL_NOT_ACTIVE);
        // A delete needs an active journal and the matching journal ID. After a delete, queries
        // fail with ERROR_JOURNAL_NOT_ACTIVE until a create succeeds.
        if (request.UsnJournalID != script.journal.UsnJournalID)
            return Fail(ERROR_INVALID_PARAMETER);
        script.journalQuerySucceeds = false;
        return TRUE;
    }
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}

BOOL ScriptedAttributes(ScriptedState& state, std::u16string_view insidePath, WIN32_FILE_ATTRIBUTE_DATA* data)
{
    std::lock_guard guard(state.lock);
    // The inside path must match a script key exactly; any other path gets ERROR_FILE_NOT_FOUND.
    auto found = state.script.attributes.find(std::u16string(insidePath));
    if (found == state.script.attributes.end())
        return Fail(ERROR_FILE_NOT_FOUND);
    *data = found->second;
    return TRUE;
}

void ScriptedHandleOpened(ScriptedState& state, int delta)
{
    std::lock_guard guard(state.lock);
    // Opens add +1 and closes add -1, so a count of zero means every handle was closed.
    state.log.openHandles += delta;
}
} // namespace orva::platform::volume

namespace orva::platform::testing
{
ScriptedVolume::Log& AddScriptedVolume(ScriptedVolume volume)
{
    volume::ScriptedRegistry& registry = volume::Registry();
    std::lock_guard guard(registry.lock);
    auto state = std::make_shared<volume::ScriptedState>();
    state->script = std::move(volume);
    // A volume with the same nonzero letter is replaced in place. Volumes with letter 0 are always
    // appended. The returned Log lives inside the shared state that the registry holds.
    auto same =
        std::find_if(registry.volumes.begin(), registry.volumes.end(),
                     [&](const auto& other)
                     { return other->script.letter != 0 && other->script.letter == state->script.letter; });
    if (same != registry.volumes.end())
        *same = state;
    else
        registry.volumes.push_back(state);
    return state->log;
}

void ClearScriptedVolumes()
{
    volume::ScriptedRegistry& registry = volume::Registry();
    std::lock_guard guard(registry.lock);
    // Drops the registry's references, so later table scans see no scripted volumes.
    registry.volumes.clear();
}

void AppendUsnRecord(std::vector<BYTE>& bytes, ULONGLONG frn, ULONGLONG parentFrn, DWORD attributes,
                     std::u16string_view name, USN usn)
{
    const size_t nameBytes = name.size() * sizeof(WCHAR);
    // The record length is rounded up to a multiple of 8. For example, FileName at offset 60 plus
    // a 5-character name (10 bytes) gives 70, which rounds to 72, and resize fills the padding
    // with zeros.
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
    bytes.resize(start + length, 0);
    // Only the fixed part up to FileName is copied, so the struct's own FileName slot does not
    // overwrite the name written next.
    std::memcpy(bytes.data() + start, &record, offsetof(USN_RECORD_V2, FileName));
    std::memcpy(bytes.data() + start + offsetof(USN_RECORD_V2, FileName), name.data(), nameBytes);
}

// recordStart must be where the matching AppendUsnRecord began, which is bytes.size() before that
// call. The attributes are appended after the record, and RecordLength is then rewritten to cover
// them.
void AppendEnumAttributes(std::vector<BYTE>& bytes, size_t recordStart, ULONGLONG size, ULONGLONG lastWriteTime)
{
    const ORVA_ENUM_ATTRIBUTES attributes{static_cast<LONGLONG>(size),
                                          {static_cast<DWORD>(lastWriteTime), static_cast<DWORD>(lastWriteTime >> 32)}};
    const auto* raw = reinterpret_cast<const BYTE*>(&attributes);
    bytes.insert(bytes.end(), raw, raw + sizeof attributes);
    const DWORD length = static_cast<DWORD>(bytes.size() - recordStart);
    std::memcpy(bytes.data() + recordStart + offsetof(USN_RECORD_V2, RecordLength), &length, sizeof length);
}

std::vector<BYTE> EnumHeader(ULONGLONG nextFrn)
{
    // The next file reference number forms the first 8 bytes; records are appended after it.
    std::vector<BYTE> bytes(sizeof nextFrn);
    std::memcpy(bytes.data(), &nextFrn, sizeof nextFrn);
    return bytes;
}
} // namespace orva::platform::testing
