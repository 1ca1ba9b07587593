// SPDX-License-Identifier: ISC
#include "ExecCheck.h"

#include <velmora_host/velmora_host.h>
#include <velmora_host/native/velmora_FileDescriptor_posix.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::catalog
{
namespace
{
    // Sent up the pipe when the child cannot be traced, so nothing may be executed.
    constexpr int cannotTell = -1;

    [[noreturn]] void reportAndExit (int fd, int error)
    {
        [[maybe_unused]] const auto written = ::write (fd, &error, sizeof (error));
        ::_exit (127);
    }

    // Stopped at a successful exec until its tracer, this process, kills it there. Should this
    // process die first, the child dies too; meanwhile its streams lead nowhere.
    bool becomeTracedChild (pid_t parent, int null)
    {
        if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent || null < 0)
            return false;

        for (const auto fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
            if (::dup2 (null, fd) < 0)
                return false;

        return ::ptrace (PTRACE_TRACEME, 0, nullptr, nullptr) == 0;
    }
}

int findExecError (const juce::File& program)
{
    auto path = program.getFullPathName().toStdString();
    char* const argv[] = { path.data(), nullptr };
    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return 0;

    FileDescriptor readEnd (fds[0]), writeEnd (fds[1]);
    const FileDescriptor null (::open ("/dev/null", O_RDWR | O_CLOEXEC));
    const auto parent = ::getpid();
    const auto pid = ::vfork();

    if (pid == 0)
    {
        if (! becomeTracedChild (parent, null.get()))
            reportAndExit (writeEnd.get(), cannotTell);

        ::execve (argv[0], argv, environ);
        reportAndExit (writeEnd.get(), errno);
    }

    writeEnd.reset();

    if (pid < 0)
        return 0;

    // The pipe closes at a successful exec, and the child then waits, stopped, for its tracer.
    auto error = 0;
    ssize_t count;

    while ((count = ::read (readEnd.get(), &error, sizeof (error))) < 0 && errno == EINTR)
    {
    }

    ::kill (pid, SIGKILL);

    for (;;)
    {
        auto status = 0;
        const auto reaped = ::waitpid (pid, &status, 0);

        if (reaped < 0 ? errno != EINTR : WIFEXITED (status) || WIFSIGNALED (status))
            break;
    }

    return count == (ssize_t) sizeof (error) && error != cannotTell ? error : 0;
}
}
