#include "ScannerOutput.h"

#include <cerrno>
#include <fcntl.h>

#if JUCE_WINDOWS
 #include <io.h>
#else
 #include <unistd.h>
#endif

namespace velmora
{
namespace
{
// clang-format off
#if JUCE_WINDOWS
    int duplicate (int fd) { return _dup (fd); }
    int redirect (int from, int to) { return _dup2 (from, to); }
    int closeFd (int fd) { return _close (fd); }
    int openNullDevice() { return _open ("NUL", _O_WRONLY); }
    long writeSome (int fd, const char* data, size_t size) { return _write (fd, data, (unsigned int) size); }
#else
    int duplicate (int fd) { return dup (fd); }
    int redirect (int from, int to) { return dup2 (from, to); }
    int closeFd (int fd) { return close (fd); }
    int openNullDevice() { return open ("/dev/null", O_WRONLY); }
    long writeSome (int fd, const char* data, size_t size) { return (long) write (fd, data, size); }
#endif
// clang-format on
}

ScannerOutput::ScannerOutput()
    : outputFd (duplicate (1))
{
    // Stray output goes to standard error, or nowhere when there is no standard error: never
    // leave descriptor 1 free, where the next file a plug-in opens would land.
    if (redirect (2, 1) < 0)
    {
        const auto nullFd = openNullDevice();

        if (nullFd >= 0 && nullFd != 1)
        {
            redirect (nullFd, 1);
            closeFd (nullFd);
        }
    }
}

ScannerOutput::~ScannerOutput()
{
    if (outputFd >= 0)
        closeFd (outputFd);
}

void ScannerOutput::writeLine (const juce::String& text)
{
    writeAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    writeAll ("\n", 1);
}

// Unbuffered, so what is written is flushed.
void ScannerOutput::writeAll (const char* data, size_t size)
{
    while (outputFd >= 0 && size > 0)
    {
        const auto written = writeSome (outputFd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return;

        data += written;
        size -= (size_t) written;
    }
}
}
