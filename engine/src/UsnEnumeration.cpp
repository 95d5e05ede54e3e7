// SPDX-License-Identifier: GPL-3.0-or-later
// The build's enumeration, read ahead; see UsnEnumeration.h.
#include "UsnEnumeration.h"

#include "IndexRecords.h"
#include "WorkerThreads.h"
#include "platform/ChangeJournalControl.h"
#include "platform/File.h"
#include "platform/Heap.h"

#include <algorithm>
#include <system_error>

namespace orva::engine
{
// With more than one worker it allocates kAnswersAhead buffers and starts a reader thread;
// otherwise it allocates one buffer and Next makes the requests itself. If allocation fails,
// m_buffers stays null and Next returns false.
CUsnEnumeration::CUsnEnumeration(HANDLE volume, USN highUsn) : m_volume(volume), m_highUsn(highUsn)
{
    const bool ahead = WorkerCount() > 1;
    m_buffers = static_cast<BYTE*>(
        HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(ahead ? kAnswersAhead : 1) * kEnumBufferSize));
    if (m_buffers == nullptr || !ahead)
        return;
    try
    {
        m_reader = UnboundThread(ProcessProcessors(), [this] { ReadAhead(); });
    }
    catch (const std::exception&) // std::system_error, std::bad_alloc
    {
        // Next makes the requests itself, into the first buffer.
    }
}

CUsnEnumeration::~CUsnEnumeration()
{
    // The reader must be stopped and joined before the buffers it writes into are freed.
    End();
    if (m_buffers != nullptr)
        HeapFree(GetProcessHeap(), 0, m_buffers);
}

bool CUsnEnumeration::Request(BYTE* buffer, DWORD* valid)
{
    // Sizes and times come with the names, so that filters and sorting never read the
    // volume per entry.
    ORVA_MFT_ENUM_DATA request{{m_nextFrn, /*LowUsn=*/0, m_highUsn}, ORVA_ENUM_SIZE_AND_TIME, /*Reserved=*/0};
    DWORD returned = 0;
    const BOOL succeeded = DeviceIoControl(m_volume, FSCTL_ENUM_USN_DATA, &request, sizeof request, buffer,
                                           kEnumBufferSize, &returned, /*overlapped=*/nullptr);
    *valid = succeeded ? std::min(returned, kEnumBufferSize) : 0;
    // An answer begins with the FRN to start the next request from. A failed call, an answer
    // shorter than that FRN, or an FRN that does not advance ends the enumeration instead of
    // repeating a request.
    if (*valid < sizeof m_nextFrn || ReadU64(buffer) <= m_nextFrn)
        return false;
    m_nextFrn = ReadU64(buffer);
    return true;
}

void CUsnEnumeration::ReadAhead()
{
    for (unsigned answer = 0;; ++answer)
    {
        {
            // The buffer of the answer given last is still being read.
            std::unique_lock lock(m_lock);
            // The reader stays at most kAnswersAhead − 1 answers ahead of m_given, so it never
            // overwrites the slot of the answer Next handed out last.
            m_changed.wait(lock, [&] { return m_stopped || answer + 1 < m_given + kAnswersAhead; });
            if (m_stopped)
                break;
        }
        // This runs outside the lock; Next reads this slot only after m_read has moved past it.
        const bool goesOn = Request(Buffer(answer), &m_valid[answer % kAnswersAhead]);
        {
            std::lock_guard lock(m_lock);
            m_read = answer + 1;
            // The answer that ends the enumeration is still counted in m_read, so Next hands out
            // its buffer too, with the length Request set (zero on a failed call).
            m_ended = !goesOn;
        }
        m_changed.notify_all();
        if (!goesOn)
            return;
    }
    std::lock_guard lock(m_lock);
    m_ended = true;
}

bool CUsnEnumeration::Next(BYTE** bytes, DWORD* valid)
{
    if (m_buffers == nullptr)
        return false;
    if (!m_reader.joinable())
    {
        if (m_ended || m_stopped)
            return false;
        m_ended = !Request(m_buffers, &m_valid[0]);
        *bytes = m_buffers;
        *valid = m_valid[0];
        return true;
    }
    unsigned answer = 0;
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_read > m_given || m_ended; });
        // Woken by m_ended with nothing unread: the enumeration is over.
        if (m_read == m_given)
            return false;
        // Advancing m_given frees a slot for the reader, which the notify below wakes.
        answer = m_given++;
    }
    m_changed.notify_all();
    *bytes = Buffer(answer);
    *valid = m_valid[answer % kAnswersAhead];
    return true;
}

void CUsnEnumeration::End()
{
    {
        std::lock_guard lock(m_lock);
        // Set under the lock so that both wait predicates see it; the reader then breaks out and
        // sets m_ended.
        m_stopped = true;
    }
    m_changed.notify_all();
    if (m_reader.joinable())
        m_reader.join();
}
} // namespace orva::engine
