// SPDX-License-Identifier: GPL-3.0-or-later
// CUsnEnumeration: a volume's FSCTL_ENUM_USN_DATA answers for the build, in order, read
// ahead on a thread of their own while the build files the records of the answers
// before.
//
// Reading an answer (the MFT records behind it) and filing its records (converting the
// names, placing them in the pool and the tables) cost about the same: on two
// processors the two overlap. The reader keeps up to kAnswersAhead answers ahead, each
// in a buffer of kEnumBufferSize bytes, and stops at the end of the enumeration or when
// told to (End: the heap refused storage, or the build is done with the volume). It may
// run on any of the process's processors; the build binds its own thread to the first.
// On one processor, or when no thread can be had, Next makes each request itself, one at
// a time, as before.
//
// The enumeration, either way: request after request from FRN 0, each continuing at the
// FRN the answer before names in its first 8 bytes, up to NextUsn. It ends after a
// failed request (given as an answer of 0 valid bytes), an answer too short to say
// where to continue, and an answer that would not move it on (it would be asked for
// forever); that last answer is still given.
//
// Example: a volume of 1,500 records answers three requests (600, 600 and 300 records),
// then fails with ERROR_HANDLE_EOF: Next gives the three answers and the empty one, then
// false.
#pragma once

#include "platform/WinTypes.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orva::engine
{
inline constexpr DWORD kEnumBufferSize = 0x10000;

class CUsnEnumeration
{
public:
    static constexpr unsigned kAnswersAhead = 8;

    // Enumerates `volume` up to `highUsn`. Allocated() says whether its buffers could be
    // had; without them Next gives nothing.
    CUsnEnumeration(HANDLE volume, USN highUsn);
    // Ends the enumeration (End).
    ~CUsnEnumeration();
    CUsnEnumeration(const CUsnEnumeration&) = delete;
    CUsnEnumeration& operator=(const CUsnEnumeration&) = delete;

    bool Allocated() const { return m_buffers != nullptr; }
    // The next answer: its bytes (valid until the next call) and how many of them are
    // valid. False when the enumeration has ended and every answer was given.
    bool Next(BYTE** bytes, DWORD* valid);
    // No request after those made already; returns when the last one has been answered.
    void End();

private:
    BYTE* Buffer(unsigned answer) const { return m_buffers + (answer % kAnswersAhead) * kEnumBufferSize; }
    // Makes the next request into `buffer`: whether the enumeration goes on after it.
    bool Request(BYTE* buffer, DWORD* valid);
    void ReadAhead();

    HANDLE m_volume;
    USN m_highUsn;
    ULONGLONG m_nextFrn = 0;
    BYTE* m_buffers = nullptr;
    DWORD m_valid[kAnswersAhead] = {};
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Answers read and answers given; whether the reader has made its last request; and
    // whether it was told to stop. Guarded by m_lock (without a reader, Next's own).
    unsigned m_read = 0;
    unsigned m_given = 0;
    bool m_ended = false;
    bool m_stopped = false;
    std::thread m_reader;
};
} // namespace orva::engine
