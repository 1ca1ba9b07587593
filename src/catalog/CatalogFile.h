#pragma once

#include "CatalogEntry.h"

#include <map>

namespace velmora::catalog
{
using Catalog = std::map<juce::String, CatalogEntry, PathOrder>;

/** The catalog as the framework's known-plug-in list document: a PLUGIN element for each type
    found, in path order, and a BLACKLISTED element for each bundle that crashed or timed out, as
    KnownPluginList::createXml writes them, so KnownPluginList::recreateFromXml reads it. What an
    incremental run needs (outcome, signal, time and file stamps of every bundle) is in one
    VELMORA_BUNDLES element, which the framework's reader skips. */
std::unique_ptr<juce::XmlElement> createCatalogXml (const Catalog&);

struct ReadCatalog
{
    Catalog catalog;
    juce::String problem; // why nothing could be read; empty when it was read
};

/** Reads the entries back from a catalog file's bytes. Entries that do not hold together (an unknown outcome, a count of
    types that differs from the PLUGIN elements of their path) are left out, so they are scanned
    again. */
ReadCatalog readCatalogBytes (const char* data, size_t size);
ReadCatalog readCatalogFile (const juce::File&);

/** Keeps the catalog file up to date as results arrive. Each write goes to a temporary file in
    the same folder, renamed over the catalog, so the file is always whole. Writes between the
    first and the last come at most once per interval that grows with the time a write takes,
    so that writing stays a small share of a long run. */
class CatalogWriter
{
public:
    explicit CatalogWriter (juce::File file);

    /** Whether a file can be made beside the catalog, without touching the catalog. */
    bool canWrite() const;

    bool write (const Catalog&);
    /** Writes when the interval since the last write has passed; true when it wrote. */
    bool writeIfDue (const Catalog&);

private:
    juce::File file;
    double lastWrite = 0.0;
    double interval = 0.0;
};
}
