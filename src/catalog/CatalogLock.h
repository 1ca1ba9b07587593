// SPDX-License-Identifier: ISC
#pragma once

#include <velmora_host/velmora_host.h>
#include <velmora_host/native/velmora_FileDescriptor_posix.h>

#include <atomic>

namespace velmora::catalog
{
/** Held by a run for its whole life, so that two runs on one catalog never lose each other's
    results: a lock file beside the catalog (.NAME.velmora-lock), locked with flock and removed
    when the run lets it go. */
class CatalogLock
{
public:
    /** Takes the lock, waiting while another run holds it: onWaiting is called once, when the
        wait begins. Gives up when a stop signal comes (an empty lock, no error) or when the
        lock file cannot be made (an empty lock, with error naming the file at fault: the
        first folder on the way that is missing or no folder, or the lock file itself, with the
        system's reason). */
    static std::unique_ptr<CatalogLock> acquire (const juce::File& catalog,
                                                 const std::atomic<int>& stopSignal,
                                                 const std::function<void()>& onWaiting,
                                                 juce::String& error);
    ~CatalogLock();

private:
    CatalogLock (juce::File, FileDescriptor);

    const juce::File file;
    FileDescriptor descriptor;
};
}
