// SPDX-License-Identifier: ISC
// The Linux part of ChildProcess: vfork and exec with the parent-death signal, a pipe for the
// child's standard output (and one for its standard error, when it is kept), a pidfd to learn
// of its exit, its process group killed with SIGKILL.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora
{
namespace
{
    // A descriptor among the standard streams would be overwritten, or keep its close-on-exec
    // flag, when the child's streams are set up.
    FileDescriptor aboveStandardStreams (int fd)
    {
        if (fd < 0 || fd > STDERR_FILENO)
            return FileDescriptor (fd);

        const auto moved = ::fcntl (fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close (fd);
        return FileDescriptor (moved);
    }

    // Close-on-exec from the start, so that a scan started on another thread at the same moment
    // never inherits this pipe and holds it open.
    bool makePipe (FileDescriptor& readEnd, FileDescriptor& writeEnd)
    {
        int fds[2];

        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return false;

        readEnd = aboveStandardStreams (fds[0]);
        writeEnd = aboveStandardStreams (fds[1]);
        return readEnd.isValid() && writeEnd.isValid();
    }

    // Everything the child needs, made before it exists: between vfork and exec it runs on the
    // calling thread's stack while that thread waits, so it may only make system calls.
    struct ChildSetup
    {
        char* const* argv;
        pid_t parent;
        int outputFd, errorOutputFd, nullFd, errorFd;
    };

    [[noreturn]] void failInChild (const ChildSetup& setup)
    {
        const auto error = errno;
        [[maybe_unused]] const auto written = ::write (setup.errorFd, &error, sizeof (error));
        ::_exit (127);
    }

    void closeFrom (int first, int last)
    {
        if (first > last)
            return;

        if (::close_range ((unsigned) first, (unsigned) last, 0) == 0)
            return;

        rlimit limit {};
        const auto end = ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? (int) std::min<rlim_t> (limit.rlim_cur, 1 << 20)
                             : 1 << 16;

        for (auto fd = first; fd <= std::min (last, end); ++fd)
            ::close (fd);
    }

    [[noreturn]] void becomeChild (const ChildSetup& setup)
    {
        // Signals the host handles, ignores or blocks would otherwise stay so in the scanner.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;

        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
            ::sigaction (signalNumber, &defaultAction, nullptr);

        if (::setpgid (0, 0) != 0)
            failInChild (setup);

        // The scanner dies with the thread that started it, so a host killed outright leaves no
        // scan running. If that thread has already gone, nothing would deliver the signal.
        if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent)
            failInChild (setup);

        if (::dup2 (setup.nullFd, STDIN_FILENO) < 0 || ::dup2 (setup.outputFd, STDOUT_FILENO) < 0
            || ::dup2 (setup.errorOutputFd, STDERR_FILENO) < 0)
            failInChild (setup);

        // Exactly the three standard streams reach the scanner, whatever the host left
        // inheritable; the error pipe is close-on-exec and goes at exec.
        closeFrom (STDERR_FILENO + 1, setup.errorFd - 1);
        closeFrom (setup.errorFd + 1, std::numeric_limits<int>::max());

        sigset_t noSignals;
        sigemptyset (&noSignals);
        ::sigprocmask (SIG_SETMASK, &noSignals, nullptr);

        ::execve (setup.argv[0], setup.argv, environ);
        failInChild (setup);
    }

    struct Spawned
    {
        pid_t pid = -1;
        int error = 0; // errno when pid is -1
    };

    // posix_spawn cannot set the parent-death signal, so this is vfork and exec. All signals
    // stay blocked in the parent across vfork, so no handler of the host runs in the child
    // before the child has reset them. An exec that fails sends its errno up a pipe.
    struct ChildStreams
    {
        int output;
        int error; // -1: the null device
    };

    Spawned spawnInGroupOfItsOwn (const juce::StringArray& command, const ChildStreams& streams)
    {
        std::vector<std::string> arguments;
        std::vector<char*> argv;

        for (const auto& argument : command)
            arguments.push_back (argument.toStdString());

        for (auto& argument : arguments)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        const auto nullDevice = aboveStandardStreams (::open ("/dev/null", O_RDWR | O_CLOEXEC));
        FileDescriptor errorRead, errorWrite;

        if (! nullDevice.isValid() || ! makePipe (errorRead, errorWrite))
            return { -1, errno };

        const ChildSetup setup { argv.data(), ::getpid(), streams.output, streams.error >= 0 ? streams.error : nullDevice.get(),
                                 nullDevice.get(), errorWrite.get() };

        sigset_t allSignals, previous;
        sigfillset (&allSignals);
        ::pthread_sigmask (SIG_SETMASK, &allSignals, &previous);

        const auto pid = ::vfork();

        if (pid == 0)
            becomeChild (setup);

        const auto spawnError = errno;
        ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        errorWrite.reset();

        if (pid < 0)
            return { -1, spawnError };

        int childError = 0;
        ssize_t count;

        while ((count = ::read (errorRead.get(), &childError, sizeof (childError))) < 0 && errno == EINTR)
        {
        }

        if (count == 0)
            return { pid, 0 };

        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }

        return { -1, count == (ssize_t) sizeof (childError) ? childError : EIO };
    }

    // Becomes readable the moment the child exits, so the wait needs no polling interval.
    FileDescriptor openProcessDescriptor ([[maybe_unused]] pid_t pid)
    {
 #if defined(SYS_pidfd_open)
        return FileDescriptor ((int) ::syscall (SYS_pidfd_open, pid, 0));
 #else
        return {};
 #endif
    }

    enum class ChildState
    {
        running,
        exited,
        lost
    };

    // Leaves the child a zombie, so that its pid, which is also its group's id, stays taken
    // until the group has been killed.
    ChildState checkChild (pid_t pid)
    {
        for (;;)
        {
            siginfo_t info{};

            if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0)
                return info.si_pid == pid ? ChildState::exited : ChildState::running;

            if (errno != EINTR)
                return ChildState::lost; // reaped behind our back (SIGCHLD ignored by the host)
        }
    }

    enum class PipeState
    {
        open,
        endOfFile,
        limitReached
    };

    // A vector grows geometrically; appending to a MemoryBlock reallocates it every time.
    PipeState readWhatIsThere (int fd, std::vector<char>& output, size_t limit)
    {
        char buffer[16384];

        for (;;)
        {
            const auto count = ::read (fd, buffer, sizeof (buffer));

            if (count > 0)
            {
                const auto room = limit - output.size();
                output.insert (output.end(), buffer, buffer + std::min ((size_t) count, room));

                if ((size_t) count > room)
                    return PipeState::limitReached;
            }
            else if (count == 0)
            {
                return PipeState::endOfFile;
            }
            else if (errno != EINTR)
            {
                return PipeState::open;
            }
        }
    }

    // Standard error has no limit that ends the run, so a child that writes there without end
    // could keep a read going for ever: at most `atMost` bytes are read at a time.
    PipeState readIntoTail (int fd, StandardErrorTail& tail, size_t kept, size_t atMost)
    {
        char buffer[16384];

        for (size_t done = 0; done < atMost;)
        {
            const auto count = ::read (fd, buffer, std::min (sizeof (buffer), atMost - done));

            if (count > 0)
            {
                tail.append (buffer, (size_t) count, kept);
                done += (size_t) count;
            }
            else if (count == 0)
            {
                return PipeState::endOfFile;
            }
            else if (errno != EINTR)
            {
                break;
            }
        }

        return PipeState::open;
    }

    // What one wait reads of standard error: a pipe's default capacity.
    constexpr size_t standardErrorReadPerWait = 65536;
}

struct ChildProcess::Native
{
    pid_t pid = -1;
    FileDescriptor output, errorOutput, processDescriptor;
    bool pipeOpen = true, mayHaveExited = true, exited = false, reaped = false;
    size_t errorKept = 0;
    StandardErrorTail errorTail;

    void killGroup()
    {
        // A child that left its group is killed by its own pid as well, unless it has exited
        // (its pid, which is also the group's id, stays taken until it is reaped).
        ::kill (-pid, SIGKILL);

        if (! exited)
            ::kill (pid, SIGKILL);
    }

    int reap()
    {
        int status = 0;

        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }

        reaped = true;
        return status;
    }

    void readStandardError (size_t atMost)
    {
        if (errorOutput.isValid() && readIntoTail (errorOutput.get(), errorTail, errorKept, atMost) == PipeState::endOfFile)
            errorOutput.reset(); // the child closed it, and nothing else holds it
    }
};

ChildProcess::ChildProcess (const juce::StringArray& command, const ChildOptions& options)
    : native (std::make_unique<Native>())
{
    FileDescriptor writeEnd, errorWriteEnd;

    if (command.isEmpty())
    {
        startError = EINVAL;
        return;
    }

    if (! makePipe (native->output, writeEnd) || ::fcntl (native->output.get(), F_SETFL, O_NONBLOCK) != 0)
    {
        startError = errno;
        return;
    }

    if (options.standardErrorKept > 0)
    {
        if (! makePipe (native->errorOutput, errorWriteEnd) || ::fcntl (native->errorOutput.get(), F_SETFL, O_NONBLOCK) != 0)
        {
            startError = errno;
            return;
        }

        native->errorKept = options.standardErrorKept;
        native->errorTail.bytes.reserve (options.standardErrorKept);
    }

    const auto spawned = spawnInGroupOfItsOwn (command, { writeEnd.get(), errorWriteEnd.isValid() ? errorWriteEnd.get() : -1 });

    if (spawned.pid <= 0)
    {
        startError = spawned.error;
        return;
    }

    native->pid = spawned.pid;
    native->processDescriptor = openProcessDescriptor (spawned.pid);
}

ChildProcess::~ChildProcess()
{
    if (native->pid > 0 && ! native->reaped)
    {
        native->killGroup();
        native->reap();
    }
}

ChildProcess::Wait ChildProcess::waitFor (int milliseconds, std::vector<char>& output, size_t limit)
{
    auto& n = *native;

    // With a process descriptor, asked only once it says the child has exited.
    if (n.mayHaveExited || ! n.processDescriptor.isValid())
    {
        n.mayHaveExited = false;

        switch (checkChild (n.pid))
        {
            case ChildState::exited:
                n.exited = true;
                return Wait::exited;

            case ChildState::lost:
                n.reaped = true; // by someone else: its pid may already be another process's
                return Wait::lost;

            case ChildState::running:
                break;
        }
    }

    pollfd waitingFor[3]{};
    nfds_t count = 0;
    const auto add = [&] (const FileDescriptor& fd) -> pollfd*
    {
        if (! fd.isValid())
            return nullptr;

        waitingFor[count] = { fd.get(), POLLIN, 0 };
        return &waitingFor[count++];
    };

    const auto* outputWait = n.pipeOpen ? add (n.output) : nullptr;
    const auto* errorWait = add (n.errorOutput);
    const auto* exitWait = add (n.processDescriptor);

    if (exitWait == nullptr)
        milliseconds = std::min (milliseconds, 5); // nothing tells of the exit: ask often

    if (::poll (waitingFor, count, milliseconds) <= 0)
        return Wait::running;

    if (exitWait != nullptr && exitWait->revents != 0)
        n.mayHaveExited = true;

    if (errorWait != nullptr && errorWait->revents != 0)
        n.readStandardError (standardErrorReadPerWait);

    if (outputWait != nullptr && outputWait->revents != 0)
    {
        const auto pipeState = readWhatIsThere (n.output.get(), output, limit);

        if (pipeState == PipeState::limitReached)
            return Wait::outputLimitReached;

        if (pipeState == PipeState::endOfFile)
        {
            n.pipeOpen = false;
            n.output.reset();
        }
    }

    return Wait::running;
}

ChildProcess::Reaped ChildProcess::killAndReap (std::vector<char>& output, size_t limit)
{
    auto& n = *native;
    n.killGroup();
    const auto status = n.reap();

    // Whatever the child wrote before it exited is in the pipes now; a helper it left outside
    // its group may keep them open, so this reads without waiting for more, and of standard
    // error no more than the pipe holds (such a helper may go on writing there).
    const auto limitReached = n.pipeOpen && readWhatIsThere (n.output.get(), output, limit) == PipeState::limitReached;

    if (n.errorOutput.isValid())
    {
        const auto capacity = ::fcntl (n.errorOutput.get(), F_GETPIPE_SZ);
        n.readStandardError (capacity > 0 ? (size_t) capacity : standardErrorReadPerWait);
    }

    if (WIFSIGNALED (status))
        return { false, 0, WTERMSIG (status), limitReached };

    return { true, WEXITSTATUS (status), 0, limitReached };
}

const StandardErrorTail& ChildProcess::getStandardError() const noexcept
{
    return native->errorTail;
}
}
