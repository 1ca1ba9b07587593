// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** The names in a catalog file: the framework's known-plug-in list (PLUGIN and BLACKLISTED
    under KNOWNPLUGINS, which KnownPluginList::recreateFromXml reads), and one VELMORA_BUNDLES
    element that it skips, holding a BUNDLE with FILE stamps for each bundle cataloged. */
namespace catalogNames
{
    inline constexpr const char* root = "KNOWNPLUGINS";
    inline constexpr const char* plugin = "PLUGIN";
    inline constexpr const char* blacklisted = "BLACKLISTED";
    inline constexpr const char* bundles = "VELMORA_BUNDLES";
    inline constexpr const char* bundle = "BUNDLE";
    inline constexpr const char* file = "FILE";
    inline constexpr const char* loaderFile = "LOADER_FILE";
    inline constexpr const char* scanner = "SCANNER";

    // KNOWNPLUGINS > VELMORA_BUNDLES > BUNDLE > FILE
    inline constexpr int depth = 4;

    /** The attributes of SCANNER (id, path, size, modified, buildId), BUNDLE (path, outcome,
        types, signal, seconds, reason, reasonText, warning, warningText, standardError, scanner,
        libraryPath) and of FILE and LOADER_FILE (name, size, modified); BLACKLISTED's id is the
        framework's. */
    namespace attribute
    {
        inline constexpr const char* id = "id";
        inline constexpr const char* path = "path";
        inline constexpr const char* outcome = "outcome";
        inline constexpr const char* types = "types";
        inline constexpr const char* signal = "signal";
        inline constexpr const char* seconds = "seconds";
        inline constexpr const char* reason = "reason";
        inline constexpr const char* reasonText = "reasonText";
        inline constexpr const char* warning = "warning";
        inline constexpr const char* warningText = "warningText";
        inline constexpr const char* standardError = "standardError";
        inline constexpr const char* scanner = "scanner";
        inline constexpr const char* libraryPath = "libraryPath";
        inline constexpr const char* name = "name";
        inline constexpr const char* size = "size";
        inline constexpr const char* modified = "modified";
        inline constexpr const char* buildId = "buildId";
    }
}

/** The largest catalog file read, about 400,000 bundles: far above any plug-in folder, and a
    bound on the memory a damaged or hostile file can take. */
inline constexpr juce::int64 maxCatalogFileBytes = (juce::int64) 256 * 1024 * 1024;

/** A catalog file as read, before its entries are looked at. */
struct CatalogDocument
{
    enum class State
    {
        missing,    // no file there: a new catalog starts
        empty,      // no bytes but white space: a new catalog starts
        read,       // root holds a whole catalog
        notCatalog, // a file, but not a whole catalog: problem says why
        unreadable  // not a regular file, or it cannot be read: problem says why
    };

    State state = State::missing;
    std::unique_ptr<juce::XmlElement> root;
    juce::String problem;
};

/** Reads a catalog from its bytes: text of the shape the framework writes (parseGuardedXml,
    no deeper than a catalog's elements), under a KNOWNPLUGINS root holding VELMORA_BUNDLES. */
CatalogDocument parseCatalogDocument (std::string_view bytes);

/** Reads a catalog file, following links: only a regular file (anything else is refused before
    it is opened, and checked again once open, without blocking), at most maxCatalogFileBytes. */
CatalogDocument readCatalogDocument (const juce::File&);

/** Reads a catalog as the two above do, without making its tree: each element is told to the
    handler as it is read, and a file is read in pieces, so that what is held at once is what
    the handler keeps. root stays null; the state is read only when the whole text was read. */
CatalogDocument parseCatalogDocument (std::string_view bytes, GuardedXmlHandler&);
CatalogDocument readCatalogDocument (const juce::File&, GuardedXmlHandler&);

/** Fills a host's list from a catalog file that velmora-catalog wrote, through the guarded
    reading above: use this, not an unguarded juce::parseXML of the file. Fails, leaving the
    list as it was, with the reason when the file is missing, empty or refused. */
juce::Result loadCatalogIntoList (const juce::File&, juce::KnownPluginList&);

}
