#pragma once

#include <atomic>

namespace velmora::catalog
{
/** Sets the flag when SIGINT arrives, in place of ending the process, so that the run can stop
    its scans and write the catalog first. Also keeps a closed standard output from killing the
    process by SIGPIPE, so the failed write is seen. Handlers, unlike ignored signals, do not
    pass to the scanner processes. */
const std::atomic<bool>& watchForInterrupt();

/** Status after an interruption: 128 + SIGINT, as shells report it. */
inline constexpr int interruptedStatus = 130;
}
