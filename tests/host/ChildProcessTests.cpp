// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

#include <fcntl.h>
#include <set>
#include <sstream>

namespace velmora
{
namespace
{
    using Ending = ChildProcessResult::Ending;
    using testing::endsSoon;
    using testing::textOf;

    // Limits for the runs that are not about limits: far above what their scripts need, so that a
    // slow machine does not turn another ending into timedOut. A test that writes more than 1 MiB
    // has to pass a larger output limit.
    const auto generousLimit = juce::RelativeTime::seconds (20.0);
    constexpr size_t generousOutput = 1024 * 1024;

    // The script is handed over as one argument, so it needs no quoting beyond its own. The
    // default shouldStop is an empty function, which stands for a run that nobody stops.
    ChildProcessResult runShell (const juce::String& script,
                                 juce::RelativeTime timeLimit = generousLimit,
                                 size_t outputLimit = generousOutput,
                                 const std::function<bool()>& shouldStop = {})
    {
        return runChildProcess ({ "/bin/sh", "-c", script }, timeLimit, outputLimit, shouldStop);
    }

    // The status counts only for a child that exited and the signal only for one that was
    // signalled; the other number is expected to be 0. The script also serves as the case's
    // printed name.
    struct EndingCase
    {
        const char* script;
        Ending ending;
        int exitStatus;
        int signalNumber;
        std::string output;
    };

    void PrintTo (const EndingCase& c, std::ostream* os) { *os << c.script; }

    class ChildProcessEndings : public ::testing::TestWithParam<EndingCase>
    {
    };

    TEST_P (ChildProcessEndings, AreReportedWithStatusSignalAndOutput)
    {
        const auto& expected = GetParam();
        // What the child wrote before its end is compared for every ending, so output from before
        // a crash has to survive it, as "half" does in the SIGSEGV case.
        const auto run = runShell (expected.script);

        EXPECT_EQ (run.ending, expected.ending);
        EXPECT_EQ (run.exitStatus, expected.exitStatus);
        EXPECT_EQ (run.signalNumber, expected.signalNumber);
        EXPECT_EQ (textOf (run.output), expected.output);
    }

    INSTANTIATE_TEST_SUITE_P (
        ChildProcess,
        ChildProcessEndings,
        ::testing::Values (
            EndingCase{ "exit 0", Ending::exited, 0, 0, "" },
            EndingCase{ "exit 3", Ending::exited, 3, 0, "" },
            EndingCase{ "printf 'a\\nb'; exit 74", Ending::exited, 74, 0, "a\nb" },
            // Standard error goes to the null device, and standard input reads as empty.
            EndingCase{ "echo noise >&2; echo out", Ending::exited, 0, 0, "out\n" },
            EndingCase{ "cat; echo done", Ending::exited, 0, 0, "done\n" },
            // Closing the pipe early ends nothing: the run ends when the child does.
            EndingCase{ "printf early; exec >&-; sleep 0.3; exit 5", Ending::exited, 5, 0, "early" },
            EndingCase{ "printf 'half'; kill -SEGV $$", Ending::signalled, 0, SIGSEGV, "half" },
            EndingCase{ "kill -ABRT $$", Ending::signalled, 0, SIGABRT, "" },
            // Dispositions the host set are not handed on: here the test runner's are defaults,
            // so this shows only that the child's own signals end it.
            EndingCase{ "kill -PIPE $$", Ending::signalled, 0, SIGPIPE, "" },
            // More than a pipe holds, so it must be read while the child runs.
            EndingCase{ "head -c 300000 /dev/zero | tr '\\0' x | tail -c 3", Ending::exited, 0, 0, "xxx" }));

    TEST (ChildProcess, LargeOutputIsReadWhileTheChildRuns)
    {
        // A Linux pipe holds 64 KiB by default, so a child writing 3000000 bytes blocks until
        // someone reads. A runner that waited for the exit first would run into the time limit.
        // The output limit is raised because the usual 1 MiB would end this run early.
        const auto run = runShell ("head -c 3000000 /dev/zero", generousLimit, 4000000);

        EXPECT_EQ (run.ending, Ending::exited);
        EXPECT_EQ (run.output.getSize(), 3000000u);
    }

    TEST (ChildProcess, AProgramThatCannotBeStartedIsReported)
    {
        EXPECT_EQ (runChildProcess ({ "/nonexistent/program" }, generousLimit, generousOutput).ending, Ending::couldNotStart);
        // An empty command line has no program to start and is reported in the same way, not
        // treated as a run that succeeded.
        EXPECT_EQ (runChildProcess ({}, generousLimit, generousOutput).ending, Ending::couldNotStart);
    }

    TEST (ChildProcess, TheTimeLimitKillsTheChildAndItsGroup)
    {
        // The shell prints the process id of its background sleep and then waits for it. A shell
        // that is not interactive keeps such a job in its own process group, so killing the group
        // has to end both. The id was written before the limit, and output read by then is still
        // returned.
        const auto run = runShell ("sleep 30 & echo $!; wait", juce::RelativeTime::seconds (0.5));

        EXPECT_EQ (run.ending, Ending::timedOut);
        EXPECT_LT (run.seconds, 10.0);

        // Text without a number gives 0, and the assertion then stops the test before a process id
        // that means nothing is looked up.
        const auto grandchild = juce::String (textOf (run.output)).getIntValue();
        ASSERT_GT (grandchild, 0);
        EXPECT_TRUE (endsSoon (grandchild));
    }

    TEST (ChildProcess, AChildThatStopsItselfIsKilledAtTheLimit)
    {
        // A stopped process neither exits nor acts on SIGTERM until it is continued, but SIGKILL
        // ends it all the same. Being stopped is not an ending of its own: the run goes on until
        // its time is up.
        const auto run = runShell ("kill -STOP $$", juce::RelativeTime::seconds (0.3));

        EXPECT_EQ (run.ending, Ending::timedOut);
    }

    TEST (ChildProcess, AChildThatIgnoresTermIsStillKilled)
    {
        // The shell ignores the signals that ask it to end and keeps itself busy, so only SIGKILL
        // is left. The ending is timedOut and not signalled, although a signal is what ended the
        // child: it tells why the run ended.
        const auto run = runShell ("trap '' TERM INT HUP; while :; do :; done", juce::RelativeTime::seconds (0.3));

        EXPECT_EQ (run.ending, Ending::timedOut);
    }

    // The grandchild holds the pipe open for as long as it sleeps: waiting for end-of-file would
    // run into the time limit.
    TEST (ChildProcess, AGrandchildHoldingThePipeDoesNotDelayTheResultAndIsKilled)
    {
        const auto run = runShell ("sleep 60 & echo $!", juce::RelativeTime::seconds (10.0));

        EXPECT_EQ (run.ending, Ending::exited);
        EXPECT_EQ (run.exitStatus, 0);

        // The shell has already exited by itself, with status 0, but its process group outlives it
        // while the sleep runs. The group has to be killed after a normal end too, not just at a
        // limit.
        const auto grandchild = juce::String (textOf (run.output)).getIntValue();
        ASSERT_GT (grandchild, 0);
        EXPECT_TRUE (endsSoon (grandchild));
    }

    // Out of the group's reach, a helper in a session of its own is left to its owner; it must
    // not hold up the result either.
    TEST (ChildProcess, AHelperInASessionOfItsOwnDoesNotDelayTheResult)
    {
        const juce::TemporaryFile pidFile;
        const auto file = pidFile.getFile().getFullPathName().quoted();
        // The single quotes leave $$ to the inner shell, and exec keeps its process id, so the
        // file names the sleep itself. The loop waits until the file has content, which shows that
        // the helper has reached its own session. Without it the outer shell could end first, and
        // the helper would still be in the group that is killed.
        const auto script = "setsid sh -c 'echo $$ > " + file + "; exec sleep 60' & while [ ! -s " + file + " ]; do sleep 0.01; done; echo hi";
        const auto run = runShell (script, juce::RelativeTime::seconds (10.0));
        const auto helper = testing::readPid (pidFile.getFile());
        // Killed before the expectations, since the run leaves it alone and it would sleep on for
        // a minute. The check that helper is above 0 shows that it really started; otherwise the
        // test would pass without having tried anything.
        testing::killIfRunning (helper);

        EXPECT_EQ (run.ending, Ending::exited);
        EXPECT_EQ (textOf (run.output), "hi\n");
        EXPECT_GT (helper, 0);
    }

    TEST (ChildProcess, OutputBeyondTheLimitEndsTheRun)
    {
        const auto endless = runShell ("yes", generousLimit, 100000);

        EXPECT_EQ (endless.ending, Ending::outputLimitReached);
        EXPECT_EQ (endless.output.getSize(), 100000u);

        // The pair at the edge: 1001 bytes against a limit of 1000 pass it, while exactly 1000 are
        // an ordinary run. Output that fills the limit is therefore not yet too much; one more
        // byte has to arrive. What is returned is cut to the limit in either case.
        const auto oneByteOver = runShell ("head -c 1001 /dev/zero", generousLimit, 1000);

        EXPECT_EQ (oneByteOver.ending, Ending::outputLimitReached);
        EXPECT_EQ (oneByteOver.output.getSize(), 1000u);

        const auto exactlyTheLimit = runShell ("head -c 1000 /dev/zero", generousLimit, 1000);

        EXPECT_EQ (exactlyTheLimit.ending, Ending::exited);
        EXPECT_EQ (exactlyTheLimit.output.getSize(), 1000u);
    }

    TEST (ChildProcess, OutputBeyondTheLimitKillsTheGroup)
    {
        const auto run = runShell ("sleep 60 & echo $!; yes", generousLimit, 100000);

        EXPECT_EQ (run.ending, Ending::outputLimitReached);

        // The process id is the first line, and the endless output of yes follows it, so only the
        // text before the first newline is read as the number.
        const auto grandchild = juce::String (textOf (run.output)).upToFirstOccurrenceOf ("\n", false, false).getIntValue();
        ASSERT_GT (grandchild, 0);
        EXPECT_TRUE (endsSoon (grandchild));
    }

    TEST (ChildProcess, ShouldStopKillsTheRun)
    {
        const auto start = std::chrono::steady_clock::now();
        // Becomes true 200 ms after the start, which gives the shell time to print the process id.
        // It has to be asked again while the child runs, since it is false at first.
        const auto afterAMoment = [start]
        { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds (200); };
        const auto run = runShell ("sleep 60 & echo $!; wait", generousLimit, generousOutput, afterAMoment);

        EXPECT_EQ (run.ending, Ending::stopped);

        const auto grandchild = juce::String (textOf (run.output)).getIntValue();
        ASSERT_GT (grandchild, 0);
        EXPECT_TRUE (endsSoon (grandchild));

        // Already true before the run begins. The script would end at once with status 0, but the
        // stop comes first in the result.
        const auto alreadyStopped = []
        { return true; };
        EXPECT_EQ (runShell ("exit 0", generousLimit, generousOutput, alreadyStopped).ending, Ending::stopped);
    }

    ChildProcessResult runShellKeepingErrors (const juce::String& script, size_t kept,
                                              juce::RelativeTime timeLimit = generousLimit)
    {
        // A standardErrorKept above 0 gives the child a pipe for its standard error and sets how
        // many of the last bytes are held. The output limit applies to standard output alone, so a
        // flood of errors does not end a run with outputLimitReached.
        ChildOptions options;
        options.standardErrorKept = kept;
        return runChildProcess ({ "/bin/sh", "-c", script }, timeLimit, generousOutput, {}, options);
    }

    // In standardError stand the bytes expected to be left, at most kept of them, and cut tells
    // whether anything came before those.
    struct ErrorCase
    {
        const char* script;
        size_t kept;
        std::string output, standardError;
        bool cut;
    };

    void PrintTo (const ErrorCase& c, std::ostream* os) { *os << c.script; }

    class StandardErrorTails : public ::testing::TestWithParam<ErrorCase>
    {
    };

    TEST_P (StandardErrorTails, KeepTheLastBytesWrittenAndSayWhetherMoreCameBefore)
    {
        const auto& expected = GetParam();
        const auto run = runShellKeepingErrors (expected.script, expected.kept);

        EXPECT_EQ (run.ending, Ending::exited);
        EXPECT_EQ (textOf (run.output), expected.output);
        EXPECT_EQ (run.standardError.bytes, expected.standardError);
        EXPECT_EQ (run.standardError.cut, expected.cut);
    }

    // Ten bytes with ten kept are whole, so cut is false; with nine kept the first is dropped and
    // cut is true. The tail is taken over all writes together: after 01234 and 56789, the last six
    // bytes are 456789, two of them counting from the end of the first write's 4 onward, so a
    // piece boundary leaves no trace.
    INSTANTIATE_TEST_SUITE_P (
        ChildProcess,
        StandardErrorTails,
        ::testing::Values (
            ErrorCase{ "echo noise >&2; echo out", 4096, "out\n", "noise\n", false },
            ErrorCase{ "printf 0123456789 >&2", 10, "", "0123456789", false },
            ErrorCase{ "printf 0123456789 >&2", 9, "", "123456789", true },
            ErrorCase{ "printf 01234 >&2; printf 56789 >&2", 6, "", "456789", true },
            // More than a pipe holds, so it must be read while the child runs.
            ErrorCase{ "head -c 300000 /dev/zero | tr '\\0' x >&2; printf end >&2", 5, "", "xxend", true },
            // A child that closes its standard error ends as any other; what came before is kept.
            ErrorCase{ "echo before >&2; exec 2>&-; sleep 0.3; echo out", 4096, "out\n", "before\n", false },
            ErrorCase{ "exec 2>&-; echo out", 4096, "out\n", "", false }));

    TEST (ChildProcess, StandardErrorGoesToTheNullDeviceUnlessKept)
    {
        // The link is read by a program the shell starts, which inherits the shell's standard
        // error, so it shows where the child's own was pointed.
        const auto run = runShell ("echo noise >&2; readlink /proc/self/fd/2");

        EXPECT_EQ (textOf (run.output), "/dev/null\n");
        EXPECT_TRUE (run.standardError.bytes.empty());

        const auto kept = runShellKeepingErrors ("readlink /proc/self/fd/2", 4096);
        EXPECT_TRUE (juce::String (textOf (kept.output)).startsWith ("pipe:")) << textOf (kept.output);
    }

    // However fast and long a child writes there, the run ends at its limit, and holds no more
    // than it keeps.
    TEST (ChildProcess, EndlessStandardErrorStillTimesOutAndStaysBounded)
    {
        // With exec the endless writer replaces the shell and is the child itself. The pipe is
        // never empty for long, so a loop that read until nothing was left would not get to look
        // at the clock.
        const auto run = runShellKeepingErrors ("exec yes 0123456789 >&2", 4096, juce::RelativeTime::seconds (0.5));

        EXPECT_EQ (run.ending, Ending::timedOut);
        EXPECT_LT (run.seconds, 10.0);
        EXPECT_EQ (run.standardError.bytes.size(), 4096u);
        EXPECT_TRUE (run.standardError.cut);
        // Killed in the middle of a write, perhaps: from its first line on, the lines as written.
        const std::string line = "0123456789\n";
        const auto& tail = run.standardError.bytes;
        // The tail may begin in the middle of a line, so the check starts after its first newline:
        // for a tail of "789", a newline and "0123", first is 4, and tail[4] is line[0]. Without
        // any newline find() gives npos, and adding 1 wraps to 0, which the assertion below
        // catches.
        const auto first = tail.find ('\n') + 1;
        ASSERT_GT (first, 0u);

        // The position within the line repeats every 11 bytes, ten digits and the newline. A lost
        // or doubled byte shifts the rest, and the assertion stops at the first difference instead
        // of reporting thousands.
        for (auto i = first; i < tail.size(); ++i)
            ASSERT_EQ (tail[i], line[(i - first) % line.size()]) << "at " << i;
    }

    TEST (ChildProcess, EndlessStandardErrorFromWhatTheChildLeftBehindDoesNotDelayItsEnd)
    {
        // The flood comes from a background process that keeps the pipe full after the shell has
        // exited. The end of the child has to be noticed while there is still something to read,
        // and the 0.3 seconds leave time to fill the 4096 bytes.
        const auto run = runShellKeepingErrors ("yes flood >&2 & sleep 0.3; echo done", 4096, juce::RelativeTime::seconds (20.0));

        EXPECT_EQ (run.ending, Ending::exited);
        EXPECT_EQ (textOf (run.output), "done\n");
        EXPECT_LT (run.seconds, 10.0);
        EXPECT_EQ (run.standardError.bytes.size(), 4096u);
    }

    // A helper in a session of its own holds standard error open long after the child has gone:
    // the run ends when the child does, with what it wrote.
    TEST (ChildProcess, AHelperHoldingStandardErrorDoesNotDelayTheResult)
    {
        const juce::TemporaryFile pidFile;
        const auto file = pidFile.getFile().getFullPathName().quoted();
        // The helper's standard output goes to the null device, so standard error is the one pipe
        // it holds open. As above, the loop waits for the process id before the shell goes on to
        // write and exit.
        const auto script = "setsid sh -c 'echo $$ > " + file + "; exec sleep 60' >/dev/null & while [ ! -s " + file
                            + " ]; do sleep 0.01; done; echo words >&2";
        const auto run = runShellKeepingErrors (script, 4096, juce::RelativeTime::seconds (10.0));
        const auto helper = testing::readPid (pidFile.getFile());
        testing::killIfRunning (helper);

        EXPECT_EQ (run.ending, Ending::exited);
        EXPECT_EQ (run.standardError.bytes, "words\n");
        // Well below both the limit of 10 seconds and the helper's sleep of 60, so waiting for
        // either would fail here.
        EXPECT_LT (run.seconds, 5.0);
        EXPECT_GT (helper, 0);
    }

    std::set<int> openDescriptorsOf (const juce::String& listing)
    {
        std::set<int> descriptors;

        for (const auto& line : juce::StringArray::fromLines (listing.trim()))
            descriptors.insert (line.getIntValue());

        return descriptors;
    }

    // Descriptors the test runner itself hands to its children, which are not ours to close.
    std::set<int> descriptorsThisProcessLetsChildrenInherit()
    {
        // The standard streams are added whatever their flags say, since a child gets its own in
        // those places.
        std::set<int> descriptors{ 0, 1, 2 };

        for (const auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            const auto fd = entry.getFileName().getIntValue();
            const auto flags = ::fcntl (fd, F_GETFD);

            // A descriptor without FD_CLOEXEC stays open across exec. One that was closed after
            // the listing, such as the one used to read the folder, makes fcntl return -1 and is
            // left out.
            if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
                descriptors.insert (fd);
        }

        return descriptors;
    }

    // Each run's pipes and process descriptor are opened while other runs start their children:
    // none of them may reach another run's child, which would then hold that pipe open.
    TEST (ChildProcess, RunsOnManyThreadsAtOnceHandNoDescriptorsToEachOther)
    {
        // Taken before any thread starts; later the descriptors of the runs themselves could get
        // into the list and hide the very leak the test looks for.
        const auto inheritable = descriptorsThisProcessLetsChildrenInherit();
        // Sized in advance, so nothing moves while the threads write. Each run has a slot of its
        // own, thread * 10 + i, for instance 34 for run 4 of thread 3, so no lock is needed. The
        // slots are read only after every thread has been joined.
        std::vector<std::set<int>> seen (8 * 10);
        std::vector<std::thread> threads;

        for (size_t thread = 0; thread < 8; ++thread)
        {
            // The thread number is captured by value, because the loop changes its variable while
            // the threads already run.
            threads.emplace_back ([&seen, thread]
                                  {
                                      for (size_t i = 0; i < 10; ++i)
                                      {
                                          // Half of them with a standard error pipe, one more descriptor to leak.
                                          const auto run = thread % 2 == 0 ? runShell ("ls /proc/$$/fd") : runShellKeepingErrors ("ls /proc/$$/fd", 4096);
                                          seen[thread * 10 + i] = openDescriptorsOf (textOf (run.output));
                                      } });
        }

        for (auto& thread : threads)
            thread.join();

        for (const auto& descriptors : seen)
        {
            // An empty set would pass the loop below without a check, so a run that listed nothing
            // counts as a failure.
            EXPECT_FALSE (descriptors.empty());

            for (const auto fd : descriptors)
                EXPECT_TRUE (inheritable.count (fd) == 1) << "descriptor " << fd << " reached a child";
        }
    }
    TEST (ChildProcess, TheChildGetsOnlyTheStandardStreams)
    {
        // Left inheritable, as a careless host might.
        const auto inherited = ::open ("/dev/null", O_RDONLY);
        ASSERT_GE (inherited, 0);

        ChildOptions keepingErrors;
        keepingErrors.standardErrorKept = 4096;
        // Here ls is the child itself, with no shell between that could open or close descriptors.
        // If the open one were passed on, ls would print five numbers instead of four.
        const auto run = runChildProcess ({ "/bin/ls", "/proc/self/fd" }, generousLimit, generousOutput);
        const auto withErrorPipe = runChildProcess ({ "/bin/ls", "/proc/self/fd" }, generousLimit, generousOutput, {}, keepingErrors);
        ::close (inherited);

        // 3 is the folder ls reads.
        EXPECT_EQ (textOf (run.output), "0\n1\n2\n3\n");
        // The same four numbers: the child's end of the error pipe takes the place of descriptor
        // 2, and no second copy of it stays open.
        EXPECT_EQ (textOf (withErrorPipe.output), "0\n1\n2\n3\n");
    }

    TEST (ChildProcess, AProgramThatCannotRunSaysWhy)
    {
        // startError carries the errno value of the failed start: ENOENT for a path that does not
        // exist, EACCES for a device that is not executable and for a folder.
        const std::pair<const char*, int> programs[]{ { "/nonexistent/program", ENOENT }, { "/dev/null", EACCES }, { "/", EACCES } };

        for (const auto& [program, error] : programs)
        {
            const auto run = runChildProcess ({ program }, generousLimit, generousOutput);

            EXPECT_EQ (run.ending, Ending::couldNotStart) << program;
            EXPECT_EQ (run.startError, error) << program;
        }
    }

    TEST (ChildProcess, TheChildStartsWithDefaultSignalsWhateverTheHostSet)
    {
        // An ignored signal stays ignored across exec, unlike one with a handler, which exec
        // resets. If the child kept that setting, its kill would do nothing, and after the sleep
        // it would end as exited.
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction (SIGTERM, &ignore, &previous);

        // The setting holds for the whole test process, so the previous one is put back right
        // after the run, before any expectation is checked.
        const auto run = runShell ("kill -TERM $$; sleep 5");
        ::sigaction (SIGTERM, &previous, nullptr);

        EXPECT_EQ (run.ending, Ending::signalled);
        EXPECT_EQ (run.signalNumber, SIGTERM);
    }
    TEST (ChildProcess, LeavingItsScopeKillsItsGroupAndReapsIt)
    {
        // Declared outside the inner scope, because both process ids are needed after the
        // ChildProcess has been destroyed.
        std::vector<char> output;
        int child = 0, sleeper = 0;

        {
            // Prints the ids of the shell and of a background sleep on one line. The sleep's
            // output goes to the null device because it would otherwise hold the pipe of the $( )
            // open, and the shell would wait 100 seconds before it printed anything.
            ChildProcess process ({ "/bin/sh", "-c", "echo $$ $(sleep 100 >/dev/null & echo $!); wait" });
            ASSERT_EQ (process.getStartError(), 0);

            // Reads in short turns until the newline has come, as a piece of the line could end in
            // the middle of a number. The 200 turns bound the wait if it never comes.
            for (int i = 0; i < 200 && std::find (output.begin(), output.end(), '\n') == output.end(); ++i)
                process.waitFor (10, output, 1024);

            std::istringstream (std::string (output.begin(), output.end())) >> child >> sleeper;
            ASSERT_GT (sleeper, 0);
            // Shows that the sleep is alive just before the scope ends, so its end afterwards is
            // due to the destructor.
            EXPECT_TRUE (testing::isRunning (sleeper));
        }

        EXPECT_TRUE (endsSoon (sleeper));
        EXPECT_FALSE (juce::File ("/proc/" + juce::String (child)).exists()); // reaped, not a zombie
        // Does nothing after a pass; after a failure it keeps the sleep from outliving the test.
        testing::killIfRunning (sleeper);
    }
}
}
