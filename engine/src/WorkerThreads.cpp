// SPDX-License-Identifier: GPL-3.0-or-later
#include "WorkerThreads.h"

#include <array>
#include <bit>
#include <condition_variable>
#include <mutex>

namespace orva::engine
{
namespace
{
std::atomic<unsigned> g_forcedCount{0};
std::atomic<bool> g_fixedShares{false};

// The helpers wait for the next step's generation; helper i runs part i of a step of
// more than i parts. Never destroyed: its helpers wait on it until the process ends.
class Helpers
{
public:
    static Helpers& Get()
    {
        static Helpers* const helpers = new Helpers;
        return *helpers;
    }

    bool Start(HelperPool::PartFunction run, const void* work, unsigned parts, DWORD_PTR processors)
    {
        if (m_taken.exchange(true, std::memory_order_acquire))
            return false;
        if (!Enough(parts - 1))
        {
            m_taken.store(false, std::memory_order_release);
            return false;
        }
        // Each helper of the step wakes off the caller's processor and binds itself to all
        // of `processors` once it runs. The helpers wait for the step: none reads its
        // binding until the step is published below.
        if (processors != 0)
        {
            const DWORD_PTR waking = orva::platform::OtherProcessors(processors, GetCurrentProcessorNumber());
            for (unsigned index = 1; index < parts; ++index)
            {
                if (m_bound[index] != waking &&
                    orva::platform::SetThreadAffinityMaskOf(m_threads[index], waking) != 0)
                    m_bound[index] = waking;
            }
        }
        {
            std::lock_guard lock(m_lock);
            m_run = run;
            m_work = work;
            m_parts = parts;
            m_processors = processors;
            m_pending = parts - 1;
            ++m_generation;
        }
        m_wake.notify_all();
        return true;
    }

    void Wait()
    {
        {
            std::unique_lock lock(m_lock);
            m_done.wait(lock, [this] { return m_pending == 0; });
            m_work = nullptr;
        }
        m_taken.store(false, std::memory_order_release);
    }

private:
    Helpers() = default;

    // Starts helpers until there are `count`; false when a thread cannot be had.
    bool Enough(unsigned count)
    {
        try
        {
            for (; m_started < count; ++m_started)
            {
                std::thread helper([this, index = m_started + 1] { Serve(index); });
                m_threads[m_started + 1] = helper.native_handle();
                helper.detach();
            }
        }
        catch (const std::exception&) // std::system_error, std::bad_alloc
        {
            return false;
        }
        return true;
    }

    void Serve(unsigned index)
    {
        unsigned long long seen = 0;
        std::unique_lock lock(m_lock);
        for (;;)
        {
            m_wake.wait(lock, [&] { return m_generation != seen; });
            seen = m_generation;
            if (index >= m_parts)
                continue;
            const HelperPool::PartFunction run = m_run;
            const void* work = m_work;
            const DWORD_PTR processors = m_processors;
            lock.unlock();
            // Woken where it should be; from here on it may move to any of them, the
            // caller's too once the caller waits.
            if (processors != 0 && m_bound[index] != processors &&
                SetThreadAffinityMask(GetCurrentThread(), processors) != 0)
                m_bound[index] = processors;
            run(work, index);
            lock.lock();
            if (--m_pending == 0)
                m_done.notify_all();
        }
    }

    // Whether a step has the helpers, from Start to Wait (a step inside a step finds
    // them taken, too).
    std::atomic<bool> m_taken{false};
    // Changed only by the step that has the helpers: how many there are, and each one's
    // thread (they never end, so the handles stay good).
    unsigned m_started = 0;
    std::array<std::thread::native_handle_type, kMaxWorkers> m_threads{};
    // What each helper is bound to, as far as the step that has the helpers and the
    // helper running its part know: each writes it while the other cannot (the caller
    // before the helper is woken, the helper before its part is done).
    std::array<DWORD_PTR, kMaxWorkers> m_bound{};
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // The step, guarded by m_lock.
    unsigned long long m_generation = 0;
    HelperPool::PartFunction m_run = nullptr;
    const void* m_work = nullptr;
    unsigned m_parts = 0;
    DWORD_PTR m_processors = 0;
    unsigned m_pending = 0;
};
} // namespace

bool HelperPool::Start(PartFunction run, const void* work, unsigned parts, DWORD_PTR processors)
{
    return Helpers::Get().Start(run, work, parts, processors);
}

void HelperPool::Wait()
{
    Helpers::Get().Wait();
}

unsigned WorkerCount()
{
    if (const unsigned forced = g_forcedCount.load(std::memory_order_relaxed); forced != 0)
        return forced;
    static const unsigned count =
        std::clamp<unsigned>(static_cast<unsigned>(std::popcount(ProcessProcessors())), 1u, kMaxWorkers);
    return count;
}

void SetWorkerCountForTesting(unsigned count)
{
    g_forcedCount.store(count, std::memory_order_relaxed);
}

void SetFixedSharesForTesting(bool fixed)
{
    g_fixedShares.store(fixed, std::memory_order_relaxed);
}

bool FixedShares()
{
    return g_fixedShares.load(std::memory_order_relaxed);
}
} // namespace orva::engine
