// SPDX-License-Identifier: ISC
#pragma once

#include "CatalogEntry.h"

namespace velmora::catalog
{
/** The scanner program as it is now: its path, size and modification time, and its ELF build ID
    when it has one. A program that cannot be read is identified by its path alone. */
ScannerIdentity identifyScanner (const juce::File& scanner);

/** The GNU build ID of an ELF file, in lowercase hexadecimal, from its note segments (at most
    maxProgramHeaders of them, each read up to 64 KiB); empty when it has none or the headers do
    not hold together. */
juce::String findBuildId (ElfBytes&);

/** A short key that stands for the identity in the catalog file, the same from run to run. */
juce::String getScannerKey (const ScannerIdentity&);
}
