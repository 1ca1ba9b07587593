// Not juce::ChildProcess: it reports no signal, waits for end-of-file and kills one process only.
//
// On Windows the same function would make a job object (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE),
// start the child with CreateProcess (suspended, standard output on an anonymous pipe, the
// other streams on NUL), assign it to the job and resume it; wait on the process handle with
// the deadline while overlapped reads drain the pipe; end it and everything it started with
// TerminateJobObject. A crash shows there as an exception code in the exit code, not a signal.

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <fcntl.h>
 #include <poll.h>
 #include <signal.h>
 #include <spawn.h>
 #include <sys/syscall.h>
 #include <sys/wait.h>
 #include <unistd.h>

extern char** environ;
#endif

namespace velmora
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC

namespace
{
    using Clock = std::chrono::steady_clock;

    class FileDescriptor
    {
    public:
        FileDescriptor() = default;
        explicit FileDescriptor (int fd) noexcept : descriptor (fd) {}
        ~FileDescriptor() { reset(); }

        FileDescriptor (FileDescriptor&& other) noexcept : descriptor (std::exchange (other.descriptor, -1)) {}

        FileDescriptor& operator= (FileDescriptor&& other) noexcept
        {
            reset();
            descriptor = std::exchange (other.descriptor, -1);
            return *this;
        }

        int get() const noexcept { return descriptor; }
        bool isValid() const noexcept { return descriptor >= 0; }

        void reset() noexcept
        {
            if (descriptor >= 0)
                ::close (descriptor);

            descriptor = -1;
        }

    private:
        int descriptor = -1;
    };

    // A pipe end among the standard streams would be overwritten, or keep its close-on-exec
    // flag, when the child's streams are set up.
    FileDescriptor aboveStandardStreams (int fd)
    {
        if (fd > STDERR_FILENO)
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

 #if JUCE_MAC
        if (::pipe (fds) != 0)
            return false;

        ::fcntl (fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl (fds[1], F_SETFD, FD_CLOEXEC);
 #else
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return false;
 #endif

        readEnd = aboveStandardStreams (fds[0]);
        writeEnd = aboveStandardStreams (fds[1]);
        return readEnd.isValid() && writeEnd.isValid() && ::fcntl (readEnd.get(), F_SETFL, O_NONBLOCK) == 0;
    }

    pid_t spawnInGroupOfItsOwn (const juce::StringArray& command, int outputFd)
    {
        std::vector<std::string> arguments;

        for (const auto& argument : command)
            arguments.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& argument : arguments)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        // Signals the host ignores or blocks would otherwise stay ignored or blocked in the child.
        sigset_t noSignals, allSignals;
        sigemptyset (&noSignals);
        sigfillset (&allSignals);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setsigmask (&attributes, &noSignals);
        posix_spawnattr_setsigdefault (&attributes, &allSignals);

        pid_t pid = -1;
        const auto error = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        return error == 0 ? pid : -1;
    }

    // Becomes readable the moment the child exits, so the wait needs no polling interval.
    FileDescriptor openProcessDescriptor ([[maybe_unused]] pid_t pid)
    {
 #if JUCE_LINUX && defined(SYS_pidfd_open)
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

    Clock::time_point deadlineAfter (Clock::time_point start, juce::RelativeTime limit)
    {
        const auto seconds = juce::jlimit (0.0, 1.0e7, limit.inSeconds());
        return start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
    }

    int pollTimeoutMilliseconds (Clock::duration remaining, bool mustPollStop, bool hasProcessDescriptor)
    {
        auto wait = std::chrono::ceil<std::chrono::milliseconds> (remaining).count();

        if (mustPollStop)
            wait = std::min<decltype (wait)> (wait, 50);

        if (! hasProcessDescriptor)
            wait = std::min<decltype (wait)> (wait, 5);

        return (int) juce::jlimit<decltype (wait)> (0, std::numeric_limits<int>::max(), wait);
    }
}

ChildProcessResult runChildProcess (const juce::StringArray& command,
                                    juce::RelativeTime timeLimit,
                                    size_t outputLimit,
                                    const std::function<bool()>& shouldStop)
{
    using Ending = ChildProcessResult::Ending;
    ChildProcessResult result;

    if (command.isEmpty())
        return result;

    if (shouldStop != nullptr && shouldStop())
    {
        result.ending = Ending::stopped;
        return result;
    }

    FileDescriptor readEnd, writeEnd;

    if (! makePipe (readEnd, writeEnd))
        return result;

    const auto start = Clock::now();
    const auto deadline = deadlineAfter (start, timeLimit);
    const auto pid = spawnInGroupOfItsOwn (command, writeEnd.get());
    writeEnd.reset();

    if (pid <= 0)
        return result;

    const auto processDescriptor = openProcessDescriptor (pid);
    auto pipeOpen = true;
    auto state = ChildState::running;
    auto ending = Ending::exited;
    std::vector<char> output;

    for (;;)
    {
        state = checkChild (pid);

        if (state != ChildState::running)
            break;

        const auto now = Clock::now();

        if (now >= deadline)
        {
            ending = Ending::timedOut;
            break;
        }

        if (shouldStop != nullptr && shouldStop())
        {
            ending = Ending::stopped;
            break;
        }

        pollfd waitingFor[2]{};
        nfds_t count = 0;

        if (pipeOpen)
            waitingFor[count++] = { readEnd.get(), POLLIN, 0 };

        if (processDescriptor.isValid())
            waitingFor[count++] = { processDescriptor.get(), POLLIN, 0 };

        const auto timeout = pollTimeoutMilliseconds (deadline - now, shouldStop != nullptr, processDescriptor.isValid());

        if (::poll (waitingFor, count, timeout) > 0 && pipeOpen && waitingFor[0].revents != 0)
        {
            const auto pipeState = readWhatIsThere (readEnd.get(), output, outputLimit);

            if (pipeState == PipeState::limitReached)
            {
                ending = Ending::outputLimitReached;
                break;
            }

            if (pipeState == PipeState::endOfFile)
            {
                pipeOpen = false;
                readEnd.reset();
            }
        }
    }

    if (state == ChildState::lost)
    {
        result.ending = Ending::couldNotStart;
        result.seconds = std::chrono::duration<double> (Clock::now() - start).count();
        return result;
    }

    // The group is killed whichever way the run ended; a child that left its group is killed
    // by its own pid as well, unless it has already exited.
    ::kill (-pid, SIGKILL);

    if (state == ChildState::running)
        ::kill (pid, SIGKILL);

    int status = 0;

    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    result.seconds = std::chrono::duration<double> (Clock::now() - start).count();

    if (ending == Ending::exited)
    {
        // Whatever the child wrote before it exited is in the pipe now; a helper it left
        // outside its group may keep the pipe open, so this reads without waiting for more.
        if (pipeOpen && readWhatIsThere (readEnd.get(), output, outputLimit) == PipeState::limitReached)
        {
            ending = Ending::outputLimitReached;
        }
        else if (WIFSIGNALED (status))
        {
            ending = Ending::signalled;
            result.signalNumber = WTERMSIG (status);
        }
        else
        {
            result.exitStatus = WEXITSTATUS (status);
        }
    }

    result.ending = ending;
    result.output.replaceAll (output.data(), output.size());
    return result;
}

#else

ChildProcessResult runChildProcess (const juce::StringArray&, juce::RelativeTime, size_t, const std::function<bool()>&)
{
    return {};
}

#endif
}
