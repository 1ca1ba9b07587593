// SPDX-License-Identifier: ISC
#pragma once

#include "CatalogEntry.h"

#include <map>

namespace velmora::catalog
{
using Catalog = std::map<juce::String, CatalogEntry, PathOrder>;

/** An entry as the catalog file holds it: its types' PLUGIN elements, and its BUNDLE element. */
struct EntryText
{
    std::string plugins, bundle;
};

EntryText formatEntryText (const CatalogEntry&);

/** The catalog as the framework's known-plug-in list document: a PLUGIN element for each type
    found, in path order, and a BLACKLISTED element for each bundle that crashed or timed out, as
    KnownPluginList::createXml writes them, so KnownPluginList::recreateFromXml reads it. What an
    incremental run needs (outcome, reason, warning, time, the scanner that made it and the
    stamps of every bundle) is in one VELMORA_BUNDLES element, which the framework's reader
    skips. Each entry's text is made once and kept in it (CatalogEntry::text), so a file written
    again and again during a run costs little more than copying it. */
std::string formatCatalogText (Catalog&);

struct ReadCatalog
{
    using State = CatalogDocument::State;

    State state = State::missing;
    Catalog catalog;      // when read
    juce::String problem; // when notCatalog or unreadable
};

/** What the catalog keeps of what a scanner reported: each text of a type (name, descriptive
    name, format, category, manufacturer, version) up to its first maxKeptTypeTextLength
    characters, a reason's sentence up to its first maxKeptReasonLength. Real ones take a few
    dozen characters; a plug-in that reports a name of millions would otherwise make a catalog
    that its reader refuses (maxCatalogFileBytes). */
inline constexpr int maxKeptTypeTextLength = 1024;
inline constexpr int maxKeptReasonLength = 4096;

void keepWithinBounds (ScanReport&);

/** Removes the new files that a run killed while writing left beside the catalog: regular
    files of this user's named as CatalogWriter names them, nothing else. Call while holding
    the catalog's lock, so no run is writing one of them. */
void removeLeftTemporaries (const juce::File& catalog);

/** Reads the entries back from a catalog file's bytes. Entries that do not hold together (an
    unknown outcome, a value out of its range, a count of types that differs from the PLUGIN
    elements of their path) are left out, so they are scanned again. */
ReadCatalog readCatalogBytes (const char* data, size_t size);
ReadCatalog readCatalogFile (const juce::File&);

/** The file that the path names once its symbolic links are followed (the link itself stays as
    it is when the file is replaced), or the path itself when it is no link. */
juce::File followLinks (const juce::File&);

/** Renames a file that is not a catalog to NAME.not-a-catalog (or NAME.not-a-catalog-2, ...),
    never over an existing file. Returns the new name, or an empty file with the error set. */
juce::File setAside (const juce::File&, juce::String& error);

/** Keeps the catalog file up to date as results arrive. Each write goes whole to a new file in
    the same folder (every byte checked, flushed to the disk) that is then renamed over the
    catalog, keeping its permission bits, so the file is always whole; a write that fails leaves
    the catalog as it was and no new file behind. A catalog larger than its reader takes
    (maxCatalogFileBytes, or maxBytes) is not written. Writes between the first and the last
    come at most once per interval that grows with the time a write takes, so that writing stays
    a small share of a long run. */
class CatalogWriter
{
public:
    explicit CatalogWriter (juce::File file, juce::int64 maxBytes = maxCatalogFileBytes);

    /** Whether a file can be made beside the catalog, without touching the catalog: else the
        system's reason. */
    juce::Result checkCanWrite() const;

    bool write (Catalog&);
    /** Writes text that formatCatalogText made of a catalog of this many bundles. */
    bool write (const std::string& text, size_t bundles);

    /** Whether the interval since the last write has passed: writes between the first and the
        last are made only then. */
    bool isDue() const;

    /** The reason the last write failed. */
    juce::String getLastError() const { return lastError; }

    /** What the file holds after a failed write: as it was before the run, or what an earlier
        write of this run put there. */
    juce::String describeFileLeft() const;

private:
    juce::File file;
    juce::int64 maxBytes;
    std::optional<size_t> bundlesInLastWrite;
    double lastWrite = 0.0;
    double interval = 0.0;
    juce::String lastError;
};
}
