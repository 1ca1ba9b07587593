// SPDX-License-Identifier: ISC
// Not juce::ChildProcess: it reports no signal, waits for end-of-file and kills one process only.
//
// On Windows the native part would make a job object (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE),
// start the child with CreateProcess (suspended, standard output on an anonymous pipe, standard
// error on another or on NUL, standard input on NUL), assign it to the job and resume it; wait on
// the process handle with the deadline while overlapped reads drain the pipes; end it and everything it started with
// TerminateJobObject. A crash shows there as an exception code in the exit code, not a signal.

namespace velmora
{
void StandardErrorTail::append (const char* data, size_t size, size_t kept)
{
    if (size >= kept)
    {
        cut = cut || size > kept || ! bytes.empty();
        bytes.assign (data + size - kept, kept);
        return;
    }

    bytes.append (data, size);

    if (bytes.size() > kept)
    {
        cut = true;
        bytes.erase (0, bytes.size() - kept);
    }
}

namespace
{
    using Clock = std::chrono::steady_clock;

    Clock::time_point deadlineAfter (Clock::time_point start, juce::RelativeTime limit)
    {
        const auto seconds = juce::jlimit (0.0, 1.0e7, limit.inSeconds());
        return start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
    }

    int pollTimeoutMilliseconds (Clock::duration remaining, bool mustPollStop)
    {
        auto wait = std::chrono::ceil<std::chrono::milliseconds> (remaining).count();

        if (mustPollStop)
            wait = std::min<decltype (wait)> (wait, 50);

        return (int) juce::jlimit<decltype (wait)> (0, std::numeric_limits<int>::max(), wait);
    }

    enum class WaitEnding
    {
        exited,
        lost,
        timedOut,
        outputLimitReached,
        stopped
    };

    // Until the child exits, the time runs out, the output reaches its limit or a stop comes.
    WaitEnding waitForEnding (ChildProcess& child, Clock::time_point deadline, size_t outputLimit,
                              const std::function<bool()>& shouldStop, std::vector<char>& output)
    {
        for (;;)
        {
            const auto now = Clock::now();

            if (now >= deadline)
                return WaitEnding::timedOut;

            if (shouldStop != nullptr && shouldStop())
                return WaitEnding::stopped;

            switch (child.waitFor (pollTimeoutMilliseconds (deadline - now, shouldStop != nullptr), output, outputLimit))
            {
                case ChildProcess::Wait::exited:             return WaitEnding::exited;
                case ChildProcess::Wait::lost:               return WaitEnding::lost;
                case ChildProcess::Wait::outputLimitReached: return WaitEnding::outputLimitReached;
                case ChildProcess::Wait::running:            break;
            }
        }
    }

    ChildProcessResult::Ending getEnding (WaitEnding ending)
    {
        using Ending = ChildProcessResult::Ending;

        switch (ending)
        {
            case WaitEnding::exited:             return Ending::exited;
            case WaitEnding::lost:               return Ending::couldNotStart;
            case WaitEnding::timedOut:           return Ending::timedOut;
            case WaitEnding::outputLimitReached: return Ending::outputLimitReached;
            case WaitEnding::stopped:            return Ending::stopped;
        }

        return Ending::couldNotStart;
    }
}

ChildProcessResult runChildProcess (const juce::StringArray& command,
                                    juce::RelativeTime timeLimit,
                                    size_t outputLimit,
                                    const std::function<bool()>& shouldStop,
                                    const ChildOptions& childOptions)
{
    using Ending = ChildProcessResult::Ending;
    ChildProcessResult result;

    if (shouldStop != nullptr && shouldStop())
    {
        result.ending = Ending::stopped;
        return result;
    }

    const auto start = Clock::now();
    ChildProcess child (command, childOptions);

    if (child.getStartError() != 0)
    {
        result.startError = child.getStartError();
        return result;
    }

    std::vector<char> output;
    const auto ending = waitForEnding (child, deadlineAfter (start, timeLimit), outputLimit, shouldStop, output);
    result.ending = getEnding (ending);

    if (ending == WaitEnding::lost)
    {
        result.startError = ECHILD; // reaped behind our back (SIGCHLD ignored by the host)
        result.seconds = std::chrono::duration<double> (Clock::now() - start).count();
        result.standardError = child.getStandardError();
        return result;
    }

    // The group is killed whichever way the run ended.
    const auto reaped = child.killAndReap (output, outputLimit);
    result.seconds = std::chrono::duration<double> (Clock::now() - start).count();
    result.standardError = child.getStandardError();

    if (ending == WaitEnding::exited)
    {
        if (reaped.outputLimitReached)
        {
            result.ending = Ending::outputLimitReached;
        }
        else if (! reaped.exited)
        {
            result.ending = Ending::signalled;
            result.signalNumber = reaped.signalNumber;
        }
        else
        {
            result.exitStatus = reaped.exitStatus;
        }
    }

    result.output.replaceAll (output.data(), output.size());
    return result;
}
}
