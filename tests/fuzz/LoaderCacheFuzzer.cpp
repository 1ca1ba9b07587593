// SPDX-License-Identifier: ISC
// Reads any bytes as the system loader's cache, as the search for a module's libraries reads
// /etc/ld.so.cache. Any property that fails traps.
#include "FuzzSupport.h"
#include <velmora_host/velmora_host.h>

using velmora::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto cache = velmora::parseLoaderCache (data, size);

    require (cache.entries.size() <= size / 24);

    for (const auto& entry : cache.entries)
        require (entry.name.size() < (size_t) velmora::elfBounds::maxNameBytes && entry.path.size() < (size_t) velmora::elfBounds::maxNameBytes);

    // A plain build of a library is always found; one only for particular processors needs its
    // folder in its path.
    for (const auto& entry : cache.entries)
        if (! entry.hardwareCapabilities)
            require (! cache.find (entry.name, {}).empty());

    return 0;
}
