// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>

namespace velmora::catalog
{
/** What one scan holds of this process's limits at its peak, each thing counted once.
    Descriptors: while the host module starts a scanner it holds both ends of the output pipe,
    both ends of the standard error pipe, the null device and both ends of the pipe that reports
    a failed exec; once the scanner runs, only the two pipes' read ends and a pidfd; the reason
    for a failed load, or the warning for a bundle scanned from its module information, is read
    one file at a time after that. Processes (RLIMIT_NPROC counts threads too): the thread that
    waits for the scan, and the scanner. */
inline constexpr int descriptorsPerScan = 7;
inline constexpr int processesPerScan = 2;

/** Descriptors the run itself opens while its scans run, beyond those already open when they
    start: the catalog's new file and its folder. */
inline constexpr int descriptorsOfTheRun = 2;

/** The number of scans to run at once: at most `jobs`, at least 1, and no more than this
    process's RLIMIT_NOFILE has room for beside the descriptors open now, nor (for a user that
    limit holds for: not root) than RLIMIT_NPROC has room for beside the processes and threads
    this user runs now. */
int fitJobsToLimits (int jobs);

/** A scanner that could not be started for want of a process, a descriptor or memory: another
    scan that ends gives them back. */
bool isForWantOfResources (int startError);

/** The limit of this process that a start failing with this error ran into, as a user sets it
    ("at most 20 open descriptors for this process: ulimit -n"); empty when no limit of this process explains it. */
juce::String describeLimitBehind (int startError);
}
