#include "Interrupt.h"

#include <csignal>

namespace velmora::catalog
{
namespace
{
    std::atomic<bool> interrupted{ false };
    static_assert (std::atomic<bool>::is_always_lock_free);

    void noteInterrupt (int) { interrupted = true; }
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

const std::atomic<bool>& watchForInterrupt()
{
    handle (SIGINT, noteInterrupt);
    handle (SIGPIPE, ignoreBrokenPipe);
    return interrupted;
}
}
