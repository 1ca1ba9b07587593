#pragma once

#include <velmora_host/velmora_host.h>

namespace velmora::catalog
{
/** The size and modification time of one file that decides what a scan of the bundle finds. */
struct FileStamp
{
    juce::String name;              // relative to the bundle; empty when the bundle is this file
    juce::int64 size = 0;
    juce::int64 modified = 0;       // milliseconds since 1970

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

/** The module-information files (Contents/Resources/moduleinfo.json, Contents/moduleinfo.json)
    and module files (Contents/<machine>-linux/*.so) of the bundle, in a fixed order; a bundle
    that is a plain file stamps itself. The framework's own check compares only the bundle
    folder's time, which does not change when a file inside the bundle is replaced. */
std::vector<FileStamp> stampBundle (const juce::File& bundle);

/** Whether the outcome is one that a scan repeated on unchanged files may change. */
bool isFailure (ScanOutcome);
}
