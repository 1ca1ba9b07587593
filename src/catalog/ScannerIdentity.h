// SPDX-License-Identifier: ISC
#pragma once

#include "CatalogEntry.h"

namespace velmora::catalog
{
/** The scanner program as it is now: its path, size and modification time, and its ELF build ID
    when it has one. A program that cannot be read is identified by its path alone. */
ScannerIdentity identifyScanner (const juce::File& scanner);

/** A short key that stands for the identity in the catalog file, the same from run to run. */
juce::String getScannerKey (const ScannerIdentity&);
}
