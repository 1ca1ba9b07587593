// SPDX-License-Identifier: ISC
// Reads any bytes as a bundle's module file or one of its libraries, as the search for why a
// plug-in failed to load reads them: the headers, the dynamic segment, the versions and the
// symbols. The first 8 bytes give the size the file claims, which may be far more than the bytes
// that follow (the rest reads as zeros, as a sparse file does), so headers that point far past
// the input are reached. The build ID read from its notes is a short hexadecimal text. Any
// property that fails traps.
#include "FuzzSupport.h"
#include <velmora_host/velmora_host.h>

using velmora::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using Kind = velmora::ElfObject::Kind;
    std::uint64_t claimed = 0;

    if (size >= sizeof (claimed))
    {
        std::memcpy (&claimed, data, sizeof (claimed));
        data += sizeof (claimed);
        size -= sizeof (claimed);
    }

    const auto fileSize = (juce::int64) (size + claimed % (std::uint64_t) velmora::maxElfFileBytes);
    velmora::MemoryElfBytes bytes (data, size, fileSize);
    const auto object = velmora::readElfObject (bytes);

    require (object.kind != Kind::unreadable);
    require ((object.kind == Kind::notElf) == object.machine.isEmpty());
    require (object.problem.isEmpty() == (object.kind != Kind::damaged));
    require ((int) object.needed.size() <= velmora::elfBounds::maxDynamicEntries);
    require ((int) (object.neededVersions.size() + object.definedVersions.size()) <= velmora::elfBounds::maxVersionEntries);
    require (object.symbolCount <= velmora::elfBounds::maxSymbols);
    require ((int) object.notes.size() <= velmora::elfBounds::maxProgramHeaders);

    const auto buildId = velmora::findBuildId (bytes, object);
    require (buildId.length() <= 128 && buildId.containsOnly ("0123456789abcdef"));

    if (object.kind == Kind::sharedObject)
    {
        auto count = 0;
        velmora::forEachDynamicSymbol (bytes, object, [&] (const velmora::ElfSymbol& symbol)
                                       {
                                           require (! symbol.name.empty());
                                           return ++count < velmora::elfBounds::maxSymbols;
                                       });
        velmora::findPluginFactory (bytes, object);
    }

    return 0;
}
