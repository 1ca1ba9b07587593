// SPDX-License-Identifier: ISC
#include "ScannerIdentity.h"

#include <sys/stat.h>

namespace velmora::catalog
{
ScannerIdentity identifyScanner (const juce::File& scanner)
{
    ScannerIdentity identity;
    identity.path = scanner.getFullPathName();

    struct stat info
    {
    };

    // Follows a symbolic link, so size and time are the target's while the path stays the link's.
    if (::stat (identity.path.toRawUTF8(), &info) != 0)
        return identity;

    identity.size = (juce::int64) info.st_size;
    // Nanoseconds since the epoch, widened to 64 bits before multiplying: 2 s and 5 ns give
    // 2000000005.
    identity.modified = (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;

    if (auto opened = openElfFile (scanner); opened.bytes != nullptr)
        identity.buildId = findBuildId (*opened.bytes, readElfObject (*opened.bytes));

    return identity;
}

juce::String getScannerKey (const ScannerIdentity& identity)
{
    // The line breaks keep size 1 with time 23 apart from size 12 with time 3.
    const auto described = identity.path + "\n" + juce::String (identity.size) + "\n" + juce::String (identity.modified) + "\n" + identity.buildId;
    return juce::String::toHexString (described.hashCode64());
}
}
