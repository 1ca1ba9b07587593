// SPDX-License-Identifier: ISC
#pragma once

#include <atomic>

namespace velmora::catalog
{
/** Notes SIGINT, SIGTERM and SIGHUP (a terminal's ^C, what `timeout` and service managers send,
    a closed terminal) in place of ending the process, so that the run can stop its scans, kill
    them with their groups and write the catalog first; a second one changes nothing. Also keeps
    a closed standard output from killing the process by SIGPIPE, so the failed write is seen.
    Handlers, unlike ignored signals, do not pass to the scanner processes. Returns the number of
    the first signal that came, 0 until one does. */
const std::atomic<int>& watchForStopSignals();

/** Status after a stop by a signal: 128 + its number, as shells report it. */
inline int getStoppedStatus (int signalNumber) { return 128 + signalNumber; }
}
