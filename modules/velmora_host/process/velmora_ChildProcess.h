// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** The end of what a child wrote on its standard error: at most the bytes ChildOptions keeps. */
struct StandardErrorTail
{
    std::string bytes;
    bool cut = false; // more came before these bytes

    /** Appends what was read, keeping only the last `kept` bytes. */
    void append (const char* data, size_t size, size_t kept);
};

/** How one run of a child process ended, and what it wrote to its standard output. */
struct ChildProcessResult
{
    enum class Ending
    {
        exited,
        signalled,
        timedOut,
        outputLimitReached,
        stopped,
        couldNotStart
    };

    Ending ending = Ending::couldNotStart;
    int exitStatus = 0;       // when exited
    int signalNumber = 0;     // when signalled
    juce::MemoryBlock output; // what the child wrote to its standard output (at most the limit)
    double seconds = 0.0;     // wall time from start to reaping
    int startError = 0;       // when couldNotStart: the errno that stopped it (EAGAIN, EMFILE, ENOENT, ...)
    StandardErrorTail standardError; // when the options keep it
};

/** What a child gets beyond its command: by default standard error on the null device. */
struct ChildOptions
{
    /** When not 0, standard error goes to a pipe of its own, drained alongside standard output
        so that the child never waits on it, and the last this many bytes are kept. */
    size_t standardErrorKept = 0;
};

/** One child process, started in the constructor: command[0] with the other entries as its
    arguments, in a process group of its own, standard input and standard error on the null
    device (or standard error on a pipe, as the options say), standard output on a pipe read by
    waitFor, exactly descriptors 0 to 2, default signal dispositions and an empty signal mask,
    and (on Linux) killed by SIGKILL if the thread that made it dies first. The destructor kills
    its whole process group and reaps it unless killAndReap already has, so no early return
    leaves it running. */
class ChildProcess
{
public:
    explicit ChildProcess (const juce::StringArray& command, const ChildOptions& = {});
    ~ChildProcess();

    /** 0 once the child runs; else the errno that stopped it (EAGAIN, EMFILE, ENOENT, ...). */
    int getStartError() const noexcept { return startError; }

    enum class Wait
    {
        running,
        exited,            // still to be reaped, by killAndReap
        lost,              // reaped by someone else (the host ignores SIGCHLD)
        outputLimitReached
    };

    /** Waits at most about the given time for the child to write or exit, and appends what it
        wrote to output, at most `limit` bytes in all. What it wrote on a standard error pipe is
        read too, a bounded amount each call, however fast the child writes. */
    Wait waitFor (int milliseconds, std::vector<char>& output, size_t limit);

    struct Reaped
    {
        bool exited;       // else ended by a signal
        int exitStatus;    // when exited
        int signalNumber;  // when not
        bool outputLimitReached;
    };

    /** Kills the whole group with SIGKILL, reaps the child, then appends what is left in the
        pipes without waiting for end-of-file: a helper it left outside its group may hold them
        for as long as it likes. Not after Wait::lost. */
    Reaped killAndReap (std::vector<char>& output, size_t limit);

    /** The end of what the child wrote on its standard error so far, when the options keep it. */
    const StandardErrorTail& getStandardError() const noexcept;

private:
    struct Native;
    std::unique_ptr<Native> native;
    int startError = 0;

    JUCE_DECLARE_NON_COPYABLE (ChildProcess)
};

/** Runs command[0] with the other entries as its arguments, standard input and standard error
    on the null device (or the end of standard error kept, as the options say), standard output
    on a pipe read by this call. The child starts in a process group of its own. Ends when the
    child has been reaped; then reads whatever is left in the pipes without waiting for
    end-of-file (a grandchild may hold them). When the time limit passes, the output limit is
    reached, or shouldStop() returns true (polled at least every 50 ms), the whole process group
    is killed with SIGKILL and reaped. After the child exits, its
    process group is killed too, so nothing it left in the group lingers.
    The child gets exactly descriptors 0 to 2, default signal dispositions and an empty signal
    mask, and is killed by SIGKILL if the calling thread dies before it (Linux's parent-death
    signal), as when the host is killed outright.
    Safe to call from many threads at once (every descriptor made here is close-on-exec). */
ChildProcessResult runChildProcess (const juce::StringArray& command,
                                    juce::RelativeTime timeLimit,
                                    size_t outputLimit,
                                    const std::function<bool()>& shouldStop = {},
                                    const ChildOptions& = {});

}
