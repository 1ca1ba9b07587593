// SPDX-License-Identifier: ISC
#pragma once

#include <string>

namespace velmora::catalog
{
/** The whole of a small file that reports a size of 0, as /proc's do (the framework's file
    reading takes that at its word); empty when it cannot be read. Opened close-on-exec, as
    every file the catalog opens. */
std::string readProcFile (const std::string& path);

/** The same of a file kept open, read again from its start. */
std::string readProcFile (int fd);
}
