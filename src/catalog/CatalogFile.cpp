#include "CatalogFile.h"

#include <string_view>

namespace velmora::catalog
{
namespace names
{
    constexpr const char* root = "KNOWNPLUGINS";
    constexpr const char* plugin = "PLUGIN";
    constexpr const char* blacklisted = "BLACKLISTED";
    constexpr const char* bundles = "VELMORA_BUNDLES";
    constexpr const char* bundle = "BUNDLE";
    constexpr const char* file = "FILE";
}

namespace
{
    // Strict, as CharPointer_UTF8::isValidString is not; and no NUL, which would end a String early.
    bool isWholeUtf8 (const char* bytes, size_t size)
    {
        return std::string_view (bytes, size).find ('\0') == std::string_view::npos && isStrictUtf8 (bytes, size);
    }

    bool isBlacklisted (ScanOutcome outcome)
    {
        return outcome == ScanOutcome::crashed || outcome == ScanOutcome::timedOut;
    }

    std::unique_ptr<juce::XmlElement> createBundleXml (const CatalogEntry& entry)
    {
        auto bundle = std::make_unique<juce::XmlElement> (names::bundle);
        bundle->setAttribute ("path", entry.path);
        bundle->setAttribute ("outcome", getOutcomeName (entry.report.outcome));
        bundle->setAttribute ("types", (int) entry.report.types.size());

        if (entry.report.signalName.isNotEmpty())
            bundle->setAttribute ("signal", entry.report.signalName);

        bundle->setAttribute ("seconds", entry.report.seconds);

        for (const auto& stamp : entry.stamps)
        {
            auto* file = bundle->createNewChildElement (names::file);
            file->setAttribute ("name", stamp.name);
            file->setAttribute ("size", juce::String (stamp.size));
            file->setAttribute ("modified", juce::String (stamp.modified));
        }

        return bundle;
    }

    std::optional<CatalogEntry> readBundleXml (const juce::XmlElement& bundle)
    {
        const auto outcome = findOutcomeNamed (bundle.getStringAttribute ("outcome"));
        const auto path = bundle.getStringAttribute ("path");

        if (! outcome || path.isEmpty() || ! bundle.hasAttribute ("types"))
            return {};

        CatalogEntry entry;
        entry.path = path;
        entry.report.outcome = *outcome;
        entry.report.signalName = bundle.getStringAttribute ("signal");
        entry.report.seconds = bundle.getDoubleAttribute ("seconds");

        for (const auto* file : bundle.getChildWithTagNameIterator (names::file))
            entry.stamps.push_back ({ file->getStringAttribute ("name"),
                                      file->getStringAttribute ("size").getLargeIntValue(),
                                      file->getStringAttribute ("modified").getLargeIntValue() });

        return entry;
    }
}

// Children are prepended, last first, as KnownPluginList::createXml does: appending walks the
// whole list of children each time.
std::unique_ptr<juce::XmlElement> createCatalogXml (const Catalog& catalog)
{
    auto root = std::make_unique<juce::XmlElement> (names::root);
    auto bundles = std::make_unique<juce::XmlElement> (names::bundles);

    for (auto entry = catalog.rbegin(); entry != catalog.rend(); ++entry)
        bundles->prependChildElement (createBundleXml (entry->second).release());

    root->prependChildElement (bundles.release());

    for (auto entry = catalog.rbegin(); entry != catalog.rend(); ++entry)
    {
        if (isBlacklisted (entry->second.report.outcome))
        {
            auto blacklisted = std::make_unique<juce::XmlElement> (names::blacklisted);
            blacklisted->setAttribute ("id", entry->first);
            root->prependChildElement (blacklisted.release());
        }
    }

    for (auto entry = catalog.rbegin(); entry != catalog.rend(); ++entry)
        for (auto type = entry->second.report.types.rbegin(); type != entry->second.report.types.rend(); ++type)
            root->prependChildElement (type->createXml().release());

    return root;
}

ReadCatalog readCatalogBytes (const char* data, size_t size)
{
    // The framework's strings take UTF-8 on trust: a cut sequence would be read past its end.
    if (! isWholeUtf8 (data, size))
        return { {}, "it is not UTF-8 text" };

    std::string_view bytes (data, size);
    bytes.remove_prefix (juce::jmin (bytes.size(), bytes.find_first_not_of (" \t\r\n")));

    if (bytes.empty())
        return { {}, "it is empty" };

    // The framework's reader loops for ever on a processing instruction followed by text inside
    // an element. A catalog holds none after its declaration.
    if (bytes.substr (0, 5) == "<?xml")
    {
        const auto declarationEnd = bytes.find ("?>");
        bytes.remove_prefix (declarationEnd == std::string_view::npos ? bytes.size() : declarationEnd + 2);
    }

    if (bytes.find ("<?") != std::string_view::npos)
        return { {}, "it is not a catalog (it holds a processing instruction)" };

    const auto text = juce::String::fromUTF8 (data, (int) size);
    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement();

    if (root == nullptr)
    {
        const auto error = document.getLastParseError();
        return { {}, "it is not XML" + (error.isNotEmpty() ? " (" + error + ")" : juce::String()) };
    }

    if (! root->hasTagName (names::root))
        return { {}, "it is not a known-plug-in list" };

    const auto* bundles = root->getChildByName (names::bundles);

    if (bundles == nullptr)
        return { {}, "it holds no " + juce::String (names::bundles) + " element" };

    std::map<juce::String, std::vector<juce::PluginDescription>, PathOrder> typesByPath;

    for (const auto* element : root->getChildWithTagNameIterator (names::plugin))
    {
        juce::PluginDescription type;

        if (type.loadFromXml (*element))
            typesByPath[type.fileOrIdentifier].push_back (type);
    }

    ReadCatalog result;

    for (const auto* bundle : bundles->getChildWithTagNameIterator (names::bundle))
    {
        auto entry = readBundleXml (*bundle);

        if (! entry)
            continue;

        auto& types = typesByPath[entry->path];

        if ((size_t) bundle->getIntAttribute ("types", -1) != types.size())
            continue;

        if ((entry->report.outcome == ScanOutcome::scanned) != ! types.empty())
            continue;

        entry->report.types = std::move (types);
        result.catalog[entry->path] = std::move (*entry);
    }

    return result;
}

ReadCatalog readCatalogFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return { {}, "there is none yet" };

    // Larger than any catalog of real bundles, and more than one string can hold.
    if (file.getSize() > (juce::int64) 1 << 30)
        return { {}, "it is larger than 1 GiB" };

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return { {}, "it cannot be read" };

    return readCatalogBytes (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

CatalogWriter::CatalogWriter (juce::File fileToWrite)
    : file (std::move (fileToWrite))
{
}

bool CatalogWriter::canWrite() const
{
    if (file == juce::File())
        return true;

    const juce::TemporaryFile probe (file);
    // A stream, unlike File::create, makes no missing folders on its way.
    return ! file.isDirectory() && probe.getFile().createOutputStream() != nullptr;
}

bool CatalogWriter::write (const Catalog& catalog)
{
    if (file == juce::File())
        return true;

    if (file.isDirectory())
        return false;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const juce::TemporaryFile temporary (file);
    auto written = false;

    if (auto stream = temporary.getFile().createOutputStream())
    {
        createCatalogXml (catalog)->writeTo (*stream);
        stream->flush();
        written = stream->getStatus().wasOk();
    }

    written = written && temporary.overwriteTargetFileWithTemporary();

    lastWrite = juce::Time::getMillisecondCounterHiRes();
    interval = juce::jmax (500.0, 20.0 * (lastWrite - started));
    return written;
}

bool CatalogWriter::writeIfDue (const Catalog& catalog)
{
    if (juce::Time::getMillisecondCounterHiRes() - lastWrite < interval)
        return false;

    write (catalog);
    return true;
}
}
