// SPDX-License-Identifier: ISC
// Reads the input as a catalog file, as velmora-catalog reads the one it is given. Whatever it
// keeps must come back the same when written and read again; any difference traps.
#include "FuzzSupport.h"
#include "CatalogFile.h"

#include <cstddef>
#include <cstdint>

using velmora::fuzzing::require;

namespace
{
bool sameEntry (const velmora::catalog::CatalogEntry& a, const velmora::catalog::CatalogEntry& b)
{
    if (a.path != b.path || a.report.outcome != b.report.outcome || a.report.signalName != b.report.signalName || a.stamps != b.stamps
        || a.report.types.size() != b.report.types.size() || ! (a.report.reason == b.report.reason) || ! (a.report.warning == b.report.warning)
        || a.report.standardError != b.report.standardError || a.scanner != b.scanner || a.loader != b.loader)
        return false;

    for (size_t i = 0; i < a.report.types.size(); ++i)
        if (! a.report.types[i].isDuplicateOf (b.report.types[i]) || a.report.types[i].name != b.report.types[i].name)
            return false;

    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace velmora::catalog;

    using State = ReadCatalog::State;
    const auto first = readCatalogBytes (reinterpret_cast<const char*> (data), size);

    // Refused or new: nothing read, and a reason exactly when refused.
    if (first.state != State::read)
    {
        require (first.catalog.empty());
        require (first.problem.isNotEmpty() == (first.state == State::notCatalog));
        return 0;
    }

    auto copy = first.catalog;
    const auto written = formatCatalogText (copy);
    const auto second = readCatalogBytes (written.data(), written.size());
    require (second.state == State::read);
    require (second.catalog.size() == first.catalog.size());

    for (auto a = first.catalog.begin(), b = second.catalog.begin(); a != first.catalog.end(); ++a, ++b)
        require (a->first == b->first && sameEntry (a->second, b->second));

    return 0;
}
