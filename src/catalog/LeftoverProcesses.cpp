// SPDX-License-Identifier: ISC
#include "LeftoverProcesses.h"

#include "ProcFile.h"

#include <velmora_host/velmora_host.h>
#include <velmora_host/native/velmora_FileDescriptor_posix.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#if JUCE_LINUX
 #include <sys/prctl.h>
#endif

namespace velmora::catalog
{
namespace
{
    // The main thread's children, the orphans it adopts: kept open for the whole run, so that
    // reaping them takes no descriptor that a scan being started may need.
    FileDescriptor childrenOfMainThread;

    std::vector<pid_t> findChildren()
    {
        std::vector<pid_t> children;
        const auto self = getpid();

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            if (! entry.getFile().getFileName().containsOnly ("0123456789"))
                continue;

            // The parent is the second field after the command name, which is in parentheses and
            // may itself hold spaces and parentheses.
            const juce::String stat (readProcFile (entry.getFile().getChildFile ("stat").getFullPathName().toStdString()));
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});

            if (fields.size() > 1 && fields[1].getIntValue() == self)
                children.push_back ((pid_t) entry.getFile().getFileName().getIntValue());
        }

        return children;
    }
}

void adoptOrphanedDescendants()
{
#if JUCE_LINUX
    prctl (PR_SET_CHILD_SUBREAPER, 1);
    childrenOfMainThread = FileDescriptor (::open (("/proc/self/task/" + std::to_string (getpid()) + "/children").c_str(), O_RDONLY | O_CLOEXEC));
#endif
}

void reapAdoptedOrphans()
{
#if JUCE_LINUX
    const auto children = juce::StringArray::fromTokens (readProcFile (childrenOfMainThread.get()), " \n", {});

    for (const auto& child : children)
        waitpid ((pid_t) child.getIntValue(), nullptr, WNOHANG);
#endif
}

void endLeftoverProcesses()
{
    // Each round may bring the children of the processes just killed, which come to us.
    for (;;)
    {
        // With no child at all, not even one to reap, there is no need to look through /proc.
        if (waitpid (-1, nullptr, WNOHANG) < 0 && errno == ECHILD)
            break;

        const auto children = findChildren();

        if (children.empty())
            break;

        for (const auto child : children)
            kill (child, SIGKILL);

        for (const auto child : children)
            while (waitpid (child, nullptr, 0) < 0 && errno == EINTR)
                ;
    }
}
}
