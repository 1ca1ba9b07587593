// SPDX-License-Identifier: ISC
// Reads any bytes as the scanner program whose ELF build ID the catalog keeps beside each entry.
// The first 8 bytes give the size the file claims, as for the module reader, so note segments
// that point far past the input are reached. Whatever is found is a short hexadecimal text.
#include "FuzzSupport.h"
#include "ScannerIdentity.h"

using velmora::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::uint64_t claimed = 0;

    if (size >= sizeof (claimed))
    {
        std::memcpy (&claimed, data, sizeof (claimed));
        data += sizeof (claimed);
        size -= sizeof (claimed);
    }

    const auto fileSize = (juce::int64) (size + claimed % (std::uint64_t) velmora::maxElfFileBytes);
    velmora::MemoryElfBytes bytes (data, size, fileSize);
    const auto buildId = velmora::catalog::findBuildId (bytes);

    require (buildId.length() <= 128 && buildId.containsOnly ("0123456789abcdef"));
    return 0;
}
