// SPDX-License-Identifier: ISC
#include "CatalogLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmora::catalog
{
namespace
{
    // The first folder on the way to the file that is missing or is not a folder, if any.
    juce::String describeFolderProblem (const juce::File& file)
    {
        // Parents go in at the front, so the check runs from the root down and names the outermost
        // folder at fault: for /a/b/x the list is /, /a, /a/b.
        juce::Array<juce::File> folders;

        // The root is its own parent, so meeting a folder already in the list ends the climb.
        for (auto folder = file.getParentDirectory(); ! folders.contains (folder); folder = folder.getParentDirectory())
            folders.insert (0, folder);

        for (const auto& folder : folders)
        {
            struct stat info
            {
            };

            // Any failure other than ENOENT, such as a folder that may not be searched, gives an
            // empty answer, and the caller falls back to the system's reason for the lock file
            // itself.
            if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
                return errno == ENOENT ? "there is no folder " + folder.getFullPathName() : juce::String();

            if (! S_ISDIR (info.st_mode))
                return folder.getFullPathName() + " is not a folder";
        }

        return {};
    }

    // The error comes in as a parameter because the stat and lstat calls made here can overwrite
    // errno.
    juce::String describeOpenProblem (const juce::File& lockFile, int error)
    {
        if (error == ENOENT || error == ENOTDIR)
            if (const auto problem = describeFolderProblem (lockFile); problem.isNotEmpty())
                return problem;

        struct stat info
        {
        };
        // Since lstat does not follow links, a dangling link, which O_NOFOLLOW refuses to open,
        // still counts as there and is reported as "cannot open", not "cannot make".
        const auto there = ::lstat (lockFile.getFullPathName().toRawUTF8(), &info) == 0;
        return (there ? "cannot open its lock file " : "cannot make its lock file ") + lockFile.getFullPathName() + ": " + juce::String (std::strerror (error));
    }

    bool isSameFile (const juce::File& file, int fd)
    {
        struct stat byPath {}, byDescriptor {};
        return ::stat (file.getFullPathName().toRawUTF8(), &byPath) == 0 && ::fstat (fd, &byDescriptor) == 0
               && byPath.st_dev == byDescriptor.st_dev && byPath.st_ino == byDescriptor.st_ino;
    }
}

CatalogLock::CatalogLock (juce::File lockFile, FileDescriptor fd)
    : file (std::move (lockFile)), descriptor (std::move (fd))
{
}

// The file is removed while it is still locked, so a run that opened it meanwhile finds, once
// it holds the lock, that the name no longer leads to its file, and starts again.
CatalogLock::~CatalogLock()
{
    ::unlink (file.getFullPathName().toRawUTF8());
}

std::unique_ptr<CatalogLock> CatalogLock::acquire (const juce::File& catalog,
                                                   const std::atomic<int>& stopSignal,
                                                   const std::function<void()>& onWaiting,
                                                   juce::String& error)
{
    const auto lockFile = catalog.getSiblingFile ("." + catalog.getFileName() + ".velmora-lock");
    // Kept outside the loop, so onWaiting is called once even when the lock file has to be opened
    // again.
    auto waiting = false;

    while (stopSignal.load() == 0)
    {
        FileDescriptor fd (::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));

        if (! fd.isValid())
        {
            error = describeOpenProblem (lockFile, errno);
            return {};
        }

        // Polled, so that a stop signal ends the wait.
        while (::flock (fd.get(), LOCK_EX | LOCK_NB) != 0 && stopSignal.load() == 0)
        {
            // EWOULDBLOCK means another run holds the lock and EINTR that a signal came in; both
            // are worth another try, while other errors would repeat for ever.
            if (errno != EWOULDBLOCK && errno != EINTR)
            {
                error = "cannot lock its lock file " + lockFile.getFullPathName() + ": " + juce::String (std::strerror (errno));
                return {};
            }

            if (! std::exchange (waiting, true) && onWaiting != nullptr)
                onWaiting();

            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        // A stop wins even over a lock just obtained. The error stays untouched, which lets the
        // caller tell a stop from a failure.
        if (stopSignal.load() != 0)
            break;

        // While this run waited, the holder may have unlinked the file and a third run made and
        // locked a new one under the same name. Without this check both would hold a lock, each on
        // its own file.
        if (isSameFile (lockFile, fd.get()))
            return std::unique_ptr<CatalogLock> (new CatalogLock (lockFile, std::move (fd)));
    }

    return {};
}
}
