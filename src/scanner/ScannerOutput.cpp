// SPDX-License-Identifier: ISC
#include "ScannerOutput.h"

#include <velmora_ScannerContract.h>
#include <velmora_WriteWhole.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#if JUCE_WINDOWS
 #include <io.h>
#else
 #include <fcntl.h>
 #include <signal.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define VELMORA_LEAK_CHECKED 1
  #include <sanitizer/lsan_interface.h>
 #endif
#endif

namespace velmora
{
namespace
{
#if JUCE_WINDOWS
// clang-format off
    struct FileIdentity {};

    bool isOpen (int fd) { return _get_osfhandle (fd) != -1; }
    int openNullDevice() { return _open ("NUL", _O_RDWR); }
    int redirect (int from, int to) { return _dup2 (from, to); }
    int closeFd (int fd) { return _close (fd); }
    int duplicateForScanner (int fd) { return _dup (fd); }
    bool identify (int, FileIdentity&) { return true; }
    bool sameFile (const FileIdentity&, const FileIdentity&) { return true; }
    bool writeLine (int fd, const std::string& line) { return writeWhole (fd, line.data(), line.size()); }
// clang-format on
#else
    struct FileIdentity
    {
        dev_t device = 0;
        ino_t inode = 0;
    };

    bool isOpen (int fd) { return fcntl (fd, F_GETFD) != -1 || errno != EBADF; }
    int openNullDevice() { return open ("/dev/null", O_RDWR); }
    int redirect (int from, int to) { return dup2 (from, to); }
    int closeFd (int fd) { return close (fd); }

    // Above the standard numbers, so that redirecting descriptor 1 cannot touch it.
    int duplicateForScanner (int fd) { return fcntl (fd, F_DUPFD_CLOEXEC, 3); }

    bool identify (int fd, FileIdentity& identity)
    {
        struct stat info;

        if (fstat (fd, &info) != 0)
            return false;

        identity = { info.st_dev, info.st_ino };
        return true;
    }

    bool sameFile (const FileIdentity& a, const FileIdentity& b)
    {
        return a.device == b.device && a.inode == b.inode;
    }

    // A reader that has gone away makes write() fail with EPIPE instead of ending the process
    // by SIGPIPE: the signal is held back on this thread for the write, and taken if it came.
    class ScopedPipeSignalHeld final
    {
    public:
        ScopedPipeSignalHeld()
        {
            sigemptyset (&pipeSignal);
            sigaddset (&pipeSignal, SIGPIPE);
            pthread_sigmask (SIG_BLOCK, &pipeSignal, &previous);
        }

        ~ScopedPipeSignalHeld()
        {
            const timespec noWait {};

            while (sigtimedwait (&pipeSignal, nullptr, &noWait) == SIGPIPE)
            {
            }

            pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        }

    private:
        sigset_t pipeSignal, previous;
    };

    // The text and its end-of-line are one buffer, so the line is never split by anything that
    // ends the process between two writes; what a pipe takes only in part is continued.
    bool writeLine (int fd, const std::string& line)
    {
        const ScopedPipeSignalHeld pipeSignalHeld;
        return writeWhole (fd, line.data(), line.size());
    }
#endif

    // What the exit handler needs, kept outside the stream so that it outlives it.
    struct OutputState
    {
        std::mutex lock;
        int fd = -1;
        bool deliverable = false;
        FileIdentity identity;
        bool resultWritten = false;
        int status = exitStatus::scanned;

        // Made before any plug-in runs, so that reporting its exit() takes no memory.
        const std::string failedToLoadLine = std::string (reports::failedToLoad.text) + "\n";
    };

    OutputState& state()
    {
        static OutputState s;
        return s;
    }

    int deliver (OutputState& s, const std::string& line, int status)
    {
        FileIdentity now;
        const auto delivered = s.deliverable && identify (s.fd, now) && sameFile (now, s.identity) && writeLine (s.fd, line);

        s.resultWritten = true;
        s.status = delivered ? status : exitStatus::outputFailed;
        return s.status;
    }

    // A plug-in that calls exit() while it is loaded would end the run with no result at all.
    void reportExitWithoutResult()
    {
        auto& s = state();
        s.lock.lock();

        if (! s.resultWritten)
            deliver (s, s.failedToLoadLine, reports::failedToLoad.exitStatus);

        endProcess (s.status);
    }
}

bool openClosedStandardDescriptors()
{
    const auto standardOutputWasOpen = isOpen (1);

    for (int fd = 0; fd <= 2; ++fd)
    {
        if (isOpen (fd))
            continue;

        // The lowest free number is the one just found closed.
        const auto nullFd = openNullDevice();

        if (nullFd >= 0 && nullFd != fd)
        {
            redirect (nullFd, fd);
            closeFd (nullFd);
        }
    }

    return standardOutputWasOpen;
}

ScannerOutput::ScannerOutput (bool standardOutputWasOpen)
{
    auto& s = state();
    const std::lock_guard<std::mutex> locked (s.lock);

    s.fd = duplicateForScanner (1);
    s.deliverable = standardOutputWasOpen && s.fd >= 0 && identify (s.fd, s.identity);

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

    [[maybe_unused]] static const auto registered = std::atexit (reportExitWithoutResult);
}

ScannerOutput::~ScannerOutput()
{
    auto& s = state();
    const std::lock_guard<std::mutex> locked (s.lock);

    if (s.fd >= 0)
        closeFd (s.fd);

    s.fd = -1;
    s.deliverable = false;
}

int ScannerOutput::writeResult (const juce::String& text, int status)
{
    auto& s = state();
    const std::lock_guard<std::mutex> locked (s.lock);
    return deliver (s, text.toStdString() + "\n", status);
}

void endProcess (int status)
{
    std::fflush (nullptr);

#if VELMORA_LEAK_CHECKED
    // Ending at once skips the sanitizer's own leak check at exit, so it runs here.
    __lsan_do_leak_check();
#endif

    _exit (status);
}
}
