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
        return size == other.size && modified == other.modified && name == other.name;
    }
};

/** The scanner program that made an entry: where it was, and what tells its builds apart. */
struct ScannerIdentity
{
    juce::String path;
    juce::int64 size = 0;
    juce::int64 modified = 0; // nanoseconds since 1970
    juce::String buildId;     // the ELF build ID in hexadecimal; empty when it has none

    bool operator== (const ScannerIdentity& other) const
    {
        return path == other.path && size == other.size && modified == other.modified && buildId == other.buildId;
    }
    bool operator!= (const ScannerIdentity& other) const { return ! operator== (other); }
};

/** What the system's loader would find for a module, as it was when a reason or a warning was
    found in its dependencies: LD_LIBRARY_PATH, and a stamp of each file and folder the search
    read or looked in (absolute names; a stamp of size -1 for one that was not there). */
struct LoaderState
{
    /** More than a dependency search ever consults; an entry claiming more is examined again. */
    static constexpr size_t maxFiles = 512;

    juce::String libraryPath;
    std::vector<FileStamp> files;

    bool isEmpty() const { return files.empty(); }
    bool operator== (const LoaderState& other) const { return libraryPath == other.libraryPath && files == other.files; }
    bool operator!= (const LoaderState& other) const { return ! operator== (other); }
};

/** How a bundle's entry differs from the previous run's. healed: it failed then and is scanned now. */
enum class Change
{
    added,
    updated,
    healed,
    unchanged,
    removed
};

const char* getChangeName (Change);

struct EntryText;

/** One bundle in the catalog: what its last scan found, and what its files were then. */
struct CatalogEntry
{
    juce::String path;
    ScanReport report;
    std::vector<FileStamp> stamps;
    ScannerIdentity scanner;
    LoaderState loader; // only for a reason or a warning found in the module's dependencies
    bool scannedThisRun = false;
    Change change = Change::unchanged;
    std::shared_ptr<const EntryText> text; // as the catalog file holds it, once made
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
