// SPDX-License-Identifier: ISC
#include "ProcFile.h"

#include <velmora_host/velmora_host.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::catalog
{
// Reads a file to its end in pieces of up to 4096 bytes; the path version opens a descriptor for
// the call and hands it to the other.
std::string readProcFile (const std::string& path)
{
    const FileDescriptor fd (::open (path.c_str(), O_RDONLY | O_CLOEXEC));
    return readProcFile (fd.get());
}

std::string readProcFile (int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t count;

    // Reading at an explicit offset leaves the descriptor's own position alone.
    while (fd >= 0 && ((count = ::pread (fd, buffer, sizeof (buffer), (off_t) text.size())) > 0 || (count < 0 && errno == EINTR)))
        if (count > 0)
            text.append (buffer, (size_t) count);

    return text;
}
}
