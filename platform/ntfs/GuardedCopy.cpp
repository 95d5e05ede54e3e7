// SPDX-License-Identifier: GPL-3.0-or-later
// The SIGBUS guard of CopyGuarded; see GuardedCopy.h.
//
// The jump point is thread-local with the initial-exec model: the handler reads it
// without calling into the dynamic loader (which is not async-signal-safe), on whatever
// thread the fault arrives. sigsetjmp saves the signal mask, so the jump back also
// unblocks SIGBUS, which the kernel blocked while the handler ran.
#include "ntfs/GuardedCopy.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <atomic>
#include <mutex>

namespace orva::ntfs
{
namespace
{
// Set while this thread copies out of a mapping.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* t_guard = nullptr;
struct sigaction g_previous;

void OnBusError(int signal, siginfo_t* info, void* context)
{
    if (sigjmp_buf* guard = t_guard)
    {
        t_guard = nullptr;
        siglongjmp(*guard, 1);
    }
    // Not ours: as if this handler were not there.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr)
    {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN)
    {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action: restored, the faulting instruction runs again and faults into it.
    ::signal(SIGBUS, SIG_DFL);
}

void InstallHandler()
{
    struct sigaction action{};
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(SIGBUS, &action, &g_previous);
}
} // namespace

bool CopyGuarded(void* to, const void* from, std::size_t size)
{
    static std::once_flag installed;
    std::call_once(installed, InstallHandler);
    sigjmp_buf guard;
    if (sigsetjmp(guard, /*savesigs=*/1) != 0)
        return false;
    t_guard = &guard;
    // The compiler must not move the copy out of the guarded stretch.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_guard = nullptr;
    return true;
}
} // namespace orva::ntfs
