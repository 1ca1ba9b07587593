// SPDX-License-Identifier: ISC
// Reads any text as the system loader's trace of a module's dependencies: the names in it come
// from the module and its libraries, so a plug-in chooses them. Any property that fails traps.
#include <velmora_host/velmora_host.h>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto trace = velmora::parseLoaderTrace ({ reinterpret_cast<const char*> (data), size });

    require (trace.missingVersions.size() <= 64 && trace.foundLibraries.size() <= 1024);

    if (const auto reason = velmora::describeLoaderTrace (trace))
        require (reason->code == "missing-library" || reason->code == "missing-symbol-version");
    else
        require (trace.missingLibraries.isEmpty() && trace.missingVersions.empty());

    return 0;
}
