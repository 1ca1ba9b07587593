// SPDX-License-Identifier: ISC
#include "ProcFile.h"

#include <velmora_host/velmora_host.h>
#include <velmora_host/native/velmora_RegularFile_posix.h>

namespace velmora::catalog
{
// Turns the bounded readers' results into a plain string: a failed read, a state other than opened
// or a negative descriptor all come out as empty text.
std::string readProcFile (const std::string& path)
{
    std::string bytes;
    const auto read = readRegularFile (juce::File (path), maxProcFileBytes, bytes);
    return read.state == RegularFile::State::opened ? bytes : std::string();
}

std::string readProcFile (int fd)
{
    std::string bytes;
    return fd >= 0 && readFromStart (fd, 0, maxProcFileBytes, bytes) ? bytes : std::string();
}
}
