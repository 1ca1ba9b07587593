// SPDX-License-Identifier: ISC
#pragma once

#include <string>

namespace velmora::catalog
{
/** The most of a file in /proc read: a process's status is some 1.5 KiB, and the list of a
    thread's children takes this many bytes for some 100,000 of them. */
inline constexpr long long maxProcFileBytes = 1024 * 1024;

/** The whole of a small file that reports a size of 0, as /proc's do, through the host
    library's bounded reader of regular files (the framework's file reading takes the size at
    its word); empty when it cannot be read or holds more than maxProcFileBytes. */
std::string readProcFile (const std::string& path);

/** The same of a file kept open, read again from its start. */
std::string readProcFile (int fd);
}
