#include "ScannerOutput.h"

#if JUCE_WINDOWS
 #include <io.h>
 #define velmora_dup _dup
 #define velmora_dup2 _dup2
 #define velmora_close _close
 #define velmora_open _open
 #define velmora_write(fd, data, size) _write (fd, data, (unsigned int) (size))
 static constexpr const char* nullDevice = "NUL";
#else
 #include <unistd.h>
 #include <fcntl.h>
 #define velmora_dup dup
 #define velmora_dup2 dup2
 #define velmora_close close
 #define velmora_open open
 #define velmora_write write
 static constexpr const char* nullDevice = "/dev/null";
#endif

#include <cerrno>

namespace velmora
{
ScannerOutput::ScannerOutput()
    : outputFd (velmora_dup (1))
{
    // Stray output goes to standard error, or nowhere when there is no standard error: never
    // leave descriptor 1 free, where the next file a plug-in opens would land.
    if (velmora_dup2 (2, 1) < 0)
    {
        const auto nullFd = velmora_open (nullDevice, O_WRONLY);

        if (nullFd >= 0 && nullFd != 1)
        {
            velmora_dup2 (nullFd, 1);
            velmora_close (nullFd);
        }
    }
}

ScannerOutput::~ScannerOutput()
{
    if (outputFd >= 0)
        velmora_close (outputFd);
}

void ScannerOutput::writeLine (const juce::String& text)
{
    if (outputFd < 0)
        return;

    const auto line = text.toStdString() + "\n";
    auto* data = line.data();
    auto remaining = line.size();

    // Unbuffered, so every line is flushed once written.
    while (remaining > 0)
    {
        const auto written = velmora_write (outputFd, data, remaining);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return;

        data += written;
        remaining -= (size_t) written;
    }
}
}
