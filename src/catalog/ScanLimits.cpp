// SPDX-License-Identifier: ISC
#include "ScanLimits.h"

#include "ProcFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace velmora::catalog
{
namespace
{
    // Lowers a wanted number of parallel scans to what this process's soft limits leave room for,
    // and words the limit behind a failed start. The descriptor limit is applied first and its
    // result is the ceiling for the process limit, so the number can only shrink from step to
    // step. Usage is counted from /proc at the moment of the call and nothing is set aside, so a
    // later start can still fail. A limit or a count that cannot be had leaves the number as it
    // was.
    std::optional<rlim_t> getFiniteLimit (int resource)
    {
        rlimit limit{};

        if (::getrlimit (resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return {};

        return limit.rlim_cur;
    }

    // The names in a folder, without "." and "..".
    std::optional<std::vector<std::string>> listFolder (const char* folder)
    {
        auto* directory = ::opendir (folder);

        if (directory == nullptr)
            return {};

        std::vector<std::string> names;

        while (const auto* entry = ::readdir (directory))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);

        ::closedir (directory);
        return names;
    }

    std::optional<juce::int64> countOpenDescriptors()
    {
        const auto open = listFolder ("/proc/self/fd");

        if (! open)
            return {};

        return (juce::int64) open->size() - 1; // the folder's own, open while it was read
    }

    // The number after "Name:" on its line of a /proc status file, in the given base.
    std::optional<juce::uint64> readStatusField (const std::string& status, const char* name, int base = 10)
    {
        // The newline ties the match to the start of a line, so a longer field name that ends in
        // this one is not taken.
        const auto start = status.find ("\n" + std::string (name) + ":");

        if (start == std::string::npos)
            return {};

        // The 2 stands for the newline and the colon: for "Uid" the number is sought 5 characters
        // past the match, and strtoull skips the blanks before it.
        const auto* text = status.c_str() + start + std::strlen (name) + 2;
        char* end = nullptr;
        // strtoull reports overflow through errno, so an older error must be cleared first.
        errno = 0;
        const auto value = std::strtoull (text, &end, base);
        return end != text && errno == 0 ? std::optional<juce::uint64> (value) : std::nullopt;
    }

    // The kernel lets root, and a process with CAP_SYS_ADMIN or CAP_SYS_RESOURCE, go past it.
    bool isHeldToProcessLimit()
    {
        constexpr auto capSysAdmin = 21, capSysResource = 24;
        const auto capabilities = readStatusField (readProcFile ("/proc/self/status"), "CapEff", 16).value_or (0);
        return ::getuid() != 0 && (capabilities & ((1ull << capSysAdmin) | (1ull << capSysResource))) == 0;
    }

    // What RLIMIT_NPROC counts: every thread of every process whose real user is ours.
    std::optional<juce::int64> countProcessesOfThisUser()
    {
        const auto processes = listFolder ("/proc");

        if (! processes)
            return {};

        const auto user = (juce::uint64)::getuid();
        juce::int64 count = 0;

        for (const auto& name : *processes)
        {
            if (name.find_first_not_of ("0123456789") != std::string::npos)
                continue;

            const auto status = readProcFile ("/proc/" + name + "/status");

            // The first number on the Uid line is the real user. A missing field gives no value,
            // which equals no user, so such a process is not counted.
            if (readStatusField (status, "Uid") == user)
                count += (juce::int64) readStatusField (status, "Threads").value_or (1);
        }

        return count;
    }

    int fitToRoom (int jobs, std::optional<rlim_t> limit, std::optional<juce::int64> used, int reserved, int perScan)
    {
        if (! limit || ! used)
            return jobs;

        // With a limit of 20, 8 used, 2 reserved and 5 per scan, room is 10 / 5 = 2. Signed
        // arithmetic lets room go negative when usage is past the limit, and the lower bound then
        // gives 1.
        const auto room = ((juce::int64) *limit - *used - reserved) / perScan;
        return (int) juce::jlimit ((juce::int64) 1, (juce::int64) jobs, room);
    }
}

int fitJobsToLimits (int jobs)
{
    // Zero and negative numbers come back unchanged; past this point jobs is at least 2, as the
    // range in fitToRoom needs.
    if (jobs <= 1)
        return jobs;

    jobs = fitToRoom (jobs, getFiniteLimit (RLIMIT_NOFILE), countOpenDescriptors(), descriptorsOfTheRun, descriptorsPerScan);

    if (jobs > 1 && isHeldToProcessLimit())
        jobs = fitToRoom (jobs, getFiniteLimit (RLIMIT_NPROC), countProcessesOfThisUser(), 0, processesPerScan);

    return jobs;
}

bool isForWantOfResources (int startError)
{
    return startError == EAGAIN || startError == ENOMEM || startError == EMFILE || startError == ENFILE;
}

juce::String describeLimitBehind (int startError)
{
    // ENFILE is left out because it reports the whole system's table as full, not this process's
    // limit.
    if (startError == EMFILE)
        if (const auto limit = getFiniteLimit (RLIMIT_NOFILE))
            return "at most " + juce::String ((juce::uint64) *limit) + " open descriptors for this process: ulimit -n";

    if (startError == EAGAIN && isHeldToProcessLimit())
        if (const auto limit = getFiniteLimit (RLIMIT_NPROC))
            return "at most " + juce::String ((juce::uint64) *limit) + " processes and threads for this user: ulimit -u";

    return {};
}
}
