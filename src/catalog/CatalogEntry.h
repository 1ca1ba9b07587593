// SPDX-License-Identifier: ISC
#pragma once

#include <velmora_host/velmora_host.h>

#include <cstring>

namespace velmora::catalog
{
/** The size and modification time of one file that decides what a scan of the bundle finds. */
struct FileStamp
{
    juce::String name; // relative to the bundle; empty when the bundle is this file
    juce::int64 size = 0;
    juce::int64 modified = 0; // nanoseconds since 1970

    bool operator== (const FileStamp& other) const
    {
        return name == other.name && size == other.size && modified == other.modified;
    }
};

/** One bundle in the catalog: what its last scan found, and what its files were then. */
struct CatalogEntry
{
    juce::String path;
    ScanReport report;
    std::vector<FileStamp> stamps;
    bool scannedThisRun = false;
};

/** Paths in the order of their UTF-8 bytes, which is the order of their code points: the
    framework's String comparison decodes every character, and the catalog compares paths a
    great deal. */
struct PathOrder
{
    bool operator() (const juce::String& a, const juce::String& b) const
    {
        return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
    }
};
}
