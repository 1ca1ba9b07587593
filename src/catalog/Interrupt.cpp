// SPDX-License-Identifier: ISC
#include "Interrupt.h"

#include <csignal>
#include <initializer_list>

namespace velmora::catalog
{
namespace
{
    // Keeps the first stop signal in a lock-free atomic, which the handlers set and the run reads
    // through the reference that watchForStopSignals returns.
    std::atomic<int> stopSignal{ 0 };
    static_assert (std::atomic<int>::is_always_lock_free);

    void noteStop (int signalNumber)
    {
        auto none = 0;
        // Succeeds only while the value is still 0, so SIGINT followed by SIGTERM leaves SIGINT's
        // number.
        stopSignal.compare_exchange_strong (none, signalNumber);
    }

    void ignoreBrokenPipe (int) {}

    void handle (int signalNumber, void (*handler) (int))
    {
        struct sigaction action
        {
        };
        action.sa_handler = handler;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (signalNumber, &action, nullptr);
    }
}

const std::atomic<int>& watchForStopSignals()
{
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        handle (signalNumber, noteStop);

    handle (SIGPIPE, ignoreBrokenPipe);
    return stopSignal;
}
}
