// SPDX-License-Identifier: ISC
#pragma once

// Writing all of a buffer to a descriptor, whatever it is (a pipe, a terminal, a file) and
// whether or not it blocks. Plain C++, so that the scanner and the catalog write the same way.

#include <cerrno>
#include <climits>
#include <cstddef>

#if defined(_WIN32)
 #include <io.h>
#else
 #include <poll.h>
 #include <unistd.h>
#endif

namespace velmora
{
/** Writes all size bytes of data, continuing where the system took only part of them. A write
    interrupted by a signal is made again, and on a descriptor that would block (one left
    non-blocking, as a pipe shared with a plug-in may be) it waits for room, then goes on.
    Returns false with errno set when the bytes cannot all be written: the write's own error,
    ENOSPC for a write that took nothing, EPIPE when the reader has gone or the descriptor is
    in error while waiting, EBADF when it is not open. SIGPIPE is the caller's to hold back. */
inline bool writeWhole (int fd, const char* data, size_t size)
{
#if defined(_WIN32)
    while (size > 0)
    {
        const auto written = _write (fd, data, (unsigned int) (size < (size_t) INT_MAX ? size : (size_t) INT_MAX));

        if (written < 0)
            return false;

        if (written == 0)
        {
            errno = ENOSPC;
            return false;
        }

        data += written;
        size -= (size_t) written;
    }

    return true;
#else
    while (size > 0)
    {
        const auto written = ::write (fd, data, size < (size_t) SSIZE_MAX ? size : (size_t) SSIZE_MAX);

        if (written > 0)
        {
            data += written;
            size -= (size_t) written;
            continue;
        }

        if (written == 0)
        {
            errno = ENOSPC;
            return false;
        }

        if (errno == EINTR)
            continue;

        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;

        pollfd ready{ fd, POLLOUT, 0 };

        while (::poll (&ready, 1, -1) < 0)
            if (errno != EINTR)
                return false;

        // A pipe whose reader has gone reports POLLERR with POLLOUT: writing again would only
        // raise SIGPIPE for the same answer.
        if ((ready.revents & POLLNVAL) != 0)
        {
            errno = EBADF;
            return false;
        }

        if ((ready.revents & (POLLERR | POLLHUP)) != 0)
        {
            errno = EPIPE;
            return false;
        }
    }

    return true;
#endif
}
}
