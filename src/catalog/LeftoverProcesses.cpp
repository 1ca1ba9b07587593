#include "LeftoverProcesses.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#if JUCE_LINUX
 #include <sys/prctl.h>
#endif

namespace velmora::catalog
{
namespace
{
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
            // /proc reports a size of 0, which the framework's file reading takes at its word.
            std::ifstream file (entry.getFile().getChildFile ("stat").getFullPathName().toStdString());
            const juce::String stat (std::string (std::istreambuf_iterator<char> (file), {}));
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
#endif
}

void reapAdoptedOrphans()
{
#if JUCE_LINUX
    // The children of this thread alone; /proc reports a size of 0, which the framework's file
    // reading takes at its word.
    std::ifstream file ("/proc/self/task/" + std::to_string (getpid()) + "/children");
    pid_t child = 0;

    while (file >> child)
        waitpid (child, nullptr, WNOHANG);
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
