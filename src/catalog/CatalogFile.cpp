// SPDX-License-Identifier: ISC
#include "CatalogFile.h"

#include "BundleStamps.h"

#include "ScannerIdentity.h"
#include "TypeAttributes.h"

#include <velmora_host/contract/velmora_WriteWhole.h>
#include <velmora_host/native/velmora_FileDescriptor_posix.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::catalog
{
namespace names = catalogNames;

namespace
{
    // Attribute values as the framework's writer escapes them, except that characters beyond
    // ASCII are written as themselves (the framework writes each as a reference): the file is
    // UTF-8 either way, and references of characters that XML does not allow stay references.
    void appendEscaped (std::string& out, const juce::String& text)
    {
        for (auto pointer = text.getCharPointer(); ! pointer.isEmpty();)
        {
            const auto start = pointer;
            const auto c = (juce::uint32) pointer.getAndAdvance();

            switch (c)
            {
                case '&': out += "&amp;"; continue;
                case '"': out += "&quot;"; continue;
                case '<': out += "&lt;"; continue;
                case '>': out += "&gt;"; continue;
                default: break;
            }

            const auto isPlainAscii = c >= 0x20 && c < 0x7f;
            const auto isPlainBeyondAscii = c > 0x9f && c < 0x110000 && (c < 0xd800 || c > 0xdfff) && c != 0xfffe && c != 0xffff;

            if (isPlainAscii || isPlainBeyondAscii)
                out.append (start.getAddress(), (size_t) (pointer.getAddress() - start.getAddress()));
            else
                out += "&#" + std::to_string (c) + ";";
        }
    }

    void appendAttribute (std::string& out, const char* name, const juce::String& value)
    {
        out += ' ';
        out += name;
        out += "=\"";
        appendEscaped (out, value);
        out += '"';
    }

    void appendAttribute (std::string& out, const char* name, juce::int64 value)
    {
        out += ' ';
        out += name;
        out += "=\"" + std::to_string (value) + "\"";
    }

    void appendStamp (std::string& out, const char* element, const FileStamp& stamp)
    {
        out += "      <";
        out += element;
        appendAttribute (out, names::attribute::name, stamp.name);
        appendAttribute (out, names::attribute::size, stamp.size);
        appendAttribute (out, names::attribute::modified, stamp.modified);
        out += "/>\n";
    }

    std::string formatPlugins (const ScanReport& report)
    {
        std::string out;

        for (const auto& type : report.types)
        {
            out += "  <";
            out += names::plugin;
            forEachTypeAttribute (type, [&out] (const char* name, const juce::String& value, AttributeKind) { appendAttribute (out, name, value); });
            out += "/>\n";
        }

        return out;
    }

    std::string formatBundle (const CatalogEntry& entry)
    {
        namespace attribute = names::attribute;
        const auto& report = entry.report;
        std::string out = "    <";
        out += names::bundle;
        appendAttribute (out, attribute::path, entry.path);
        appendAttribute (out, attribute::outcome, getOutcomeName (report.outcome));
        appendAttribute (out, attribute::types, (juce::int64) report.types.size());

        if (report.signalName.isNotEmpty())
            appendAttribute (out, attribute::signal, report.signalName);

        appendAttribute (out, attribute::seconds, juce::var (report.seconds).toString());

        if (report.reason.code.isNotEmpty())
        {
            appendAttribute (out, attribute::reason, report.reason.code);
            appendAttribute (out, attribute::reasonText, report.reason.text);
        }

        if (report.warning.code.isNotEmpty())
        {
            appendAttribute (out, attribute::warning, report.warning.code);
            appendAttribute (out, attribute::warningText, report.warning.text);
        }

        if (report.standardError.isNotEmpty())
            appendAttribute (out, attribute::standardError, report.standardError);

        if (entry.scanner.path.isNotEmpty())
            appendAttribute (out, attribute::scanner, getScannerKey (entry.scanner));

        if (! entry.loader.isEmpty())
            appendAttribute (out, attribute::libraryPath, entry.loader.libraryPath);

        if (entry.stamps.empty() && entry.loader.isEmpty())
            return out + "/>\n";

        out += ">\n";

        for (const auto& stamp : entry.stamps)
            appendStamp (out, names::file, stamp);

        for (const auto& stamp : entry.loader.files)
            appendStamp (out, names::loaderFile, stamp);

        return out + "    </" + names::bundle + ">\n";
    }

    const EntryText& getText (CatalogEntry& entry)
    {
        if (entry.text == nullptr)
            entry.text = std::make_shared<const EntryText> (formatEntryText (entry));

        return *entry.text;
    }

    // A whole number as this program writes it: digits, a minus sign only where allowed, in range.
    std::optional<juce::int64> readWholeNumber (std::string_view text, bool mayBeNegative)
    {
        const auto digits = mayBeNegative && ! text.empty() && text[0] == '-' ? text.substr (1) : text;
        juce::int64 value = 0;

        if (digits.empty() || digits[0] == '-')
            return {};

        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);

        if (error != std::errc() || end != text.data() + text.size())
            return {};

        return value;
    }

    std::optional<double> readSeconds (std::string_view text)
    {
        auto seconds = 0.0;
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), seconds);

        if (text.empty() || error != std::errc() || end != text.data() + text.size() || ! std::isfinite (seconds) || seconds < 0.0 || seconds > 1.0e7)
            return {};

        return seconds;
    }

    // The values a catalog repeats from one element to the next (a format, a manufacturer, an
    // outcome, the name of a stamped file), each decoded once and shared while it repeats: of
    // 10,000 bundles, nearly all hold the same few.
    class SharedValues
    {
    public:
        juce::String get (const char* name, std::string_view written)
        {
            auto& [pinned, recent, looks, finds] = values[name];
            ++looks;

            for (const auto& value : pinned)
                if (value.written == written)
                    return value.decoded;

            for (size_t i = 0; i < recent.size(); ++i)
            {
                if (recent[i].written == written)
                {
                    ++finds;
                    std::rotate (recent.begin(), recent.begin() + (std::ptrdiff_t) i, recent.begin() + (std::ptrdiff_t) i + 1);
                    return recent.front().decoded;
                }
            }

            // Values that do not repeat (a type's name, its file) are only decoded.
            if (looks > 64 && finds * 8 < looks)
                return decodeXmlValue (written);

            if (recent.size() == recentKept)
                recent.pop_back();

            recent.insert (recent.begin(), { std::string (written), decodeXmlValue (written) });
            return recent.front().decoded;
        }

        /** A value kept for the whole reading, given as it is written and as the string to share. */
        void pin (const char* name, std::string_view written, const juce::String& decoded)
        {
            values[name].pinned.push_back ({ std::string (written), decoded });
        }

    private:
        struct Value
        {
            std::string written;
            juce::String decoded;
        };

        // Of one attribute, a few values repeat among others that do not (the names of the
        // module-information files, among the modules' own).
        static constexpr size_t recentKept = 4;

        // Of one name: the values pinned, then the last few, the latest first, and how often a
        // value was looked for and found among those.
        struct Values
        {
            std::vector<Value> pinned, recent;
            size_t looks = 0, finds = 0;
        };

        std::unordered_map<const char*, Values> values; // by the name given
    };

    // An element's attributes as the reader gives them: a value as written, or nothing.
    class Attributes
    {
    public:
        Attributes (const std::vector<XmlAttribute>& attributesRead, SharedValues& sharedValues)
            : attributes (attributesRead), shared (sharedValues)
        {
        }

        // For a value that repeats from one element to the next.
        juce::String getShared (const char* name) const
        {
            const auto value = find (name);
            return value ? shared.get (name, *value) : juce::String();
        }

        std::optional<juce::String> findShared (const char* name) const
        {
            const auto value = find (name);
            return value ? std::optional<juce::String> (shared.get (name, *value)) : std::nullopt;
        }

        // Looked for from just after the last one found: asked in the order they are written,
        // each is the next.
        std::optional<std::string_view> find (std::string_view name) const
        {
            for (size_t i = 0; i < attributes.size(); ++i)
            {
                const auto at = (next + i) % attributes.size();

                if (attributes[at].name == name)
                {
                    next = at + 1;
                    return attributes[at].value;
                }
            }

            return {};
        }

        juce::String getString (const char* name) const
        {
            const auto value = find (name);
            return value ? decodeXmlValue (*value) : juce::String();
        }

        // Numbers are written as digits alone, so a reference in one makes it no number.
        std::optional<juce::int64> getWholeNumber (const char* name, bool mayBeNegative) const
        {
            const auto value = find (name);
            return value ? readWholeNumber (*value, mayBeNegative) : std::nullopt;
        }

    private:
        const std::vector<XmlAttribute>& attributes;
        SharedValues& shared;
        mutable size_t next = 0;
    };

    std::optional<FileStamp> readStamp (const Attributes& attributes, bool isLoaderFile)
    {
        namespace attribute = names::attribute;
        const auto size = attributes.getWholeNumber (attribute::size, true);
        const auto modified = attributes.getWholeNumber (attribute::modified, true);

        // Only a loader's stamp of a file that was not there has a size below zero.
        if (! size || ! modified || (*size < 0 && (! isLoaderFile || *size != -1)))
            return {};

        return FileStamp{ attributes.getShared (attribute::name), *size, *modified };
    }

    // Without its types, which the PLUGIN elements hold, and its stamps, which its children hold.
    std::optional<CatalogEntry> readBundle (const Attributes& attributes)
    {
        namespace attribute = names::attribute;
        const auto path = attributes.getString (attribute::path);
        const auto outcome = findOutcomeNamed (attributes.find (attribute::outcome).value_or (""));
        const auto seconds = readSeconds (attributes.find (attribute::seconds).value_or ("0"));

        if (! outcome || ! path.startsWithChar ('/') || ! seconds)
            return {};

        CatalogEntry entry;
        entry.path = path;
        entry.report.outcome = *outcome;
        entry.report.signalName = attributes.getShared (attribute::signal);
        entry.report.seconds = *seconds;
        entry.report.reason = { attributes.getShared (attribute::reason), attributes.getString (attribute::reasonText) };
        entry.report.warning = { attributes.getShared (attribute::warning), attributes.getString (attribute::warningText) };
        entry.report.standardError = attributes.getString (attribute::standardError);
        return entry;
    }

    // The entries of a catalog as it is read, element by element, without its tree: of a file of
    // 10,000 bundles, the tree alone takes some ten times the file's size.
    class EntryReader : public GuardedXmlHandler
    {
    public:
        // The stamps taken now name the module-information files with strings of their own,
        // which the entries read share, so that comparing the two compares no characters.
        EntryReader()
        {
            for (const auto& file : getModuleInformationFileNames())
                shared.pin (names::attribute::name, file.toRawUTF8(), file);
        }

        juce::Result startElement (std::string_view name, const std::vector<XmlAttribute>& attributesRead, int depth) override
        {
            const Attributes attributes (attributesRead, shared);
            const auto parent = depth >= 2 ? path[(size_t) depth - 2] : std::string_view();
            path.resize ((size_t) depth - 1);
            path.push_back (name);

            if (depth == 2 && name == names::plugin)
                addType (attributes);

            if (depth == 2 && name == names::bundles)
                inBundles = ! bundlesSeen;

            if (depth == 2)
                bundlesSeen = bundlesSeen || name == names::bundles;

            if (depth == 3 && inBundles && name == names::scanner)
                readScanner (attributes);

            if (depth == 3 && inBundles && name == names::bundle)
                startBundle (attributes);

            if (depth == 4 && bundle && parent == names::bundle && (name == names::file || name == names::loaderFile))
                addStamp (attributes, name == names::loaderFile);

            return juce::Result::ok();
        }

        juce::Result endElement() override
        {
            const auto depth = path.size();
            path.pop_back();

            if (depth == 2)
                inBundles = false;

            if (depth == 3 && bundle)
                endBundle();

            return juce::Result::ok();
        }

        juce::Result text (std::string_view) override { return juce::Result::ok(); }

        /** Each bundle with the types of its path, once the whole text was read. Entries that do
            not hold together (an unknown outcome, a value out of its range, a count of types
            that differs from the PLUGIN elements of their path) are left out. */
        Catalog takeCatalog()
        {
            Catalog catalog;
            const auto byPath = [] (const auto& a, const auto& b) { return PathOrder() (std::get<0> (a).key(), std::get<0> (b).key()); };

            // Stable: of two entries of one path, which came last stays so.
            if (! std::is_sorted (bundles.begin(), bundles.end(), byPath))
                std::stable_sort (bundles.begin(), bundles.end(), byPath);

            if (! typesInPathOrder)
                sortTypesByPath();

            // Each is taken from the front, so that what the catalog gains, the list gives back.
            for (; ! bundles.empty(); bundles.pop_front())
            {
                auto& [node, count, scannerNamed] = bundles.front();
                auto& entry = node.mapped();

                if (const auto scanner = scanners.find (scannerNamed); scanner != scanners.end())
                    entry.scanner = scanner->second;

                auto types = takeTypes (entry.path);

                if (count != (juce::int64) types.size() || (entry.report.outcome == ScanOutcome::scanned) == types.empty())
                    continue;

                // The path the types were found by is the entry's own: one string, not two.
                for (auto& type : types)
                    type.fileOrIdentifier = entry.path;

                entry.report.types = std::move (types);
                keepWithinBounds (entry.report);

                // In path order, so each goes at the end; of two entries of one path, the last is kept.
                const auto kept = catalog.insert (catalog.end(), std::move (node));

                if (! node.empty())
                    kept->second = std::move (node.mapped());
            }

            return catalog;
        }

    private:
        void addType (const Attributes& attributes)
        {
            auto type = readTypeAttributes ([&attributes] (const char* name) { return attributes.findShared (name); });
            typesInPathOrder = typesInPathOrder && (typesRead.empty() || ! PathOrder() (type.fileOrIdentifier, typesRead.back().fileOrIdentifier));
            typesRead.push_back (std::move (type));
        }

        // The file holds the types in the order of their bundles' paths, as it holds the bundles,
        // so each bundle's are taken from the front, and a type of no bundle is passed by. Of a
        // file in another order, both are first sorted so (stable: a bundle's types stay in
        // their order).
        void sortTypesByPath()
        {
            std::stable_sort (typesRead.begin(), typesRead.end(), [] (const auto& a, const auto& b) { return PathOrder() (a.fileOrIdentifier, b.fileOrIdentifier); });
            typesInPathOrder = true;
        }

        std::vector<juce::PluginDescription> takeTypes (const juce::String& bundlePath)
        {
            std::vector<juce::PluginDescription> taken;

            while (! typesRead.empty() && PathOrder() (typesRead.front().fileOrIdentifier, bundlePath))
                typesRead.pop_front();

            for (; ! typesRead.empty() && std::strcmp (typesRead.front().fileOrIdentifier.toRawUTF8(), bundlePath.toRawUTF8()) == 0; typesRead.pop_front())
                taken.push_back (std::move (typesRead.front()));

            return taken;
        }

        void readScanner (const Attributes& attributes)
        {
            namespace attribute = names::attribute;
            const auto size = attributes.getWholeNumber (attribute::size, false);
            const auto modified = attributes.getWholeNumber (attribute::modified, true);

            if (size && modified)
                scanners[attributes.getString (attribute::id)] = { attributes.getString (attribute::path), *size, *modified,
                                                                   attributes.getString (attribute::buildId) };
        }

        void startBundle (const Attributes& attributes)
        {
            bundle = readBundle (attributes);
            typeCount = attributes.getWholeNumber (names::attribute::types, false);
            scannerKey = attributes.getShared (names::attribute::scanner);
            libraryPath = attributes.getShared (names::attribute::libraryPath);
        }

        void addStamp (const Attributes& attributes, bool isLoaderFile)
        {
            auto stamp = readStamp (attributes, isLoaderFile);
            auto& stamps = isLoaderFile ? bundle->loader.files : bundle->stamps;

            if (! stamp || (isLoaderFile && stamps.size() >= LoaderState::maxFiles))
                bundle.reset();
            else
                stamps.push_back (std::move (*stamp));
        }

        void endBundle()
        {
            if (! bundle->loader.isEmpty())
                bundle->loader.libraryPath = libraryPath;

            // Kept as the catalog's own node from the start, so that moving it there later
            // makes nothing anew.
            if (typeCount)
            {
                Catalog made;
                made.emplace (bundle->path, std::move (*bundle));
                bundles.emplace_back (made.extract (made.begin()), *typeCount, scannerKey);
            }

            bundle.reset();
        }

        std::vector<std::string_view> path; // the names of the open elements; the reader keeps them
        bool inBundles = false, bundlesSeen = false;
        SharedValues shared;
        std::deque<juce::PluginDescription> typesRead; // in the order read, until their bundles take them
        bool typesInPathOrder = true;
        std::map<juce::String, ScannerIdentity, PathOrder> scanners;
        std::optional<CatalogEntry> bundle;
        std::optional<juce::int64> typeCount;
        juce::String scannerKey, libraryPath;
        // Each with the count of types it claims and the id of its scanner: an entry of a
        // scanner that is not named is kept without one, so that it is examined again.
        std::deque<std::tuple<Catalog::node_type, juce::int64, juce::String>> bundles; // grows without copying
    };

    ReadCatalog readEntries (const CatalogDocument& document, EntryReader& reader)
    {
        ReadCatalog result{ document.state, {}, document.problem };

        if (document.state == ReadCatalog::State::read)
            result.catalog = reader.takeCatalog();

        return result;
    }

    // The default argument is evaluated at the call, so call this before anything else can change
    // errno.
    juce::String describeErrno (int error = errno)
    {
        return juce::String (std::strerror (error));
    }

    // The new files beside the target are named this prefix and up to 16 hexadecimal digits.
    std::string getTemporaryPrefix (const juce::File& target)
    {
        // For catalog.xml the prefix is ".catalog.xml.velmora-". createFileBeside and
        // removeLeftTemporaries both rely on it, so a change here leaves older temporaries
        // unrecognised.
        return ("." + target.getFileName() + ".velmora-").toStdString();
    }

    bool isTemporaryName (const char* name, const std::string& prefix)
    {
        if (std::strncmp (name, prefix.c_str(), prefix.size()) != 0)
            return false;

        const auto* digits = name + prefix.size();
        const auto length = std::strlen (digits);
        // Matches what toHexString makes of a 64-bit number: lower-case digits, 16 at most. A bare
        // prefix or a longer tail belongs to something else and is not removed.
        return length >= 1 && length <= 16 && std::strspn (digits, "0123456789abcdef") == length;
    }

    // A new file beside the target, made by this call alone (O_EXCL), never through a link.
    FileDescriptor createFileBeside (const juce::File& target, juce::File& created)
    {
        const auto prefix = juce::String::fromUTF8 (getTemporaryPrefix (target).c_str());

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto name = prefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
            created = target.getSiblingFile (name);
            FileDescriptor fd (::open (created.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));

            // Only a name already taken is worth another random one; an error such as a read-only
            // folder would recur with every name.
            if (fd.isValid() || errno != EEXIST)
                return fd;
        }

        return {};
    }

    // The new file takes the old one's permission bits and, where we may, its owner.
    void keepAttributesOf (const juce::File& target, int fd)
    {
        struct stat old {};

        // Without an old regular file there is nothing to copy, and the new one keeps 0666 less
        // the umask.
        if (::stat (target.getFullPathName().toRawUTF8(), &old) != 0 || ! S_ISREG (old.st_mode))
            return;

        ::fchmod (fd, old.st_mode & 07777);

        // Changing a file's owner generally takes root. This keeps a user's catalog theirs after a
        // run as root, and a refusal does not stop the write.
        if (::geteuid() == 0)
            [[maybe_unused]] const auto ignored = ::fchown (fd, old.st_uid, old.st_gid);
    }

    // Whole or not at all: the old file stays until the new one is on the disk, and a new file
    // that could not be finished is removed.
    bool replaceWhole (const juce::File& target, const void* data, size_t size, juce::String& error)
    {
        juce::File temporary;
        auto fd = createFileBeside (target, temporary);

        if (! fd.isValid())
        {
            error = describeErrno();
            return false;
        }

        keepAttributesOf (target, fd.get());

        const auto written = writeWhole (fd.get(), static_cast<const char*> (data), size) && ::fsync (fd.get()) == 0;
        const auto writeError = errno;
        const auto closed = ::close (fd.release()) == 0;

        if (! written || ! closed || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            error = describeErrno (written ? errno : writeError);
            ::unlink (temporary.getFullPathName().toRawUTF8());
            return false;
        }

        // The rename itself reaches the disk with the folder.
        const FileDescriptor folder (::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (folder.isValid())
            ::fsync (folder.get());

        return true;
    }
}

EntryText formatEntryText (const CatalogEntry& entry)
{
    return { formatPlugins (entry.report), formatBundle (entry) };
}

std::string formatCatalogText (Catalog& catalog)
{
    size_t size = 256;

    for (auto& [path, entry] : catalog)
        size += getText (entry).plugins.size() + getText (entry).bundle.size() + (isBlacklisted (entry.report.outcome) ? path.getNumBytesAsUTF8() + 32 : 0);

    std::string out;
    out.reserve (size);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<";
    out += names::root;
    out += ">\n";

    for (auto& [path, entry] : catalog)
        out += getText (entry).plugins;

    for (auto& [path, entry] : catalog)
    {
        if (isBlacklisted (entry.report.outcome))
        {
            out += "  <";
            out += names::blacklisted;
            appendAttribute (out, names::attribute::id, path);
            out += "/>\n";
        }
    }

    out += "  <";
    out += names::bundles;
    out += ">\n";

    // Nearly every entry has the same scanner: each is named once, before the bundles.
    std::vector<const ScannerIdentity*> scanners;

    for (auto& [path, entry] : catalog)
    {
        const auto& scanner = entry.scanner;
        const auto known = [&scanner] (const ScannerIdentity* other) { return *other == scanner; };

        if (scanner.path.isEmpty() || std::any_of (scanners.begin(), scanners.end(), known))
            continue;

        scanners.push_back (&scanner);
        out += "    <";
        out += names::scanner;
        appendAttribute (out, names::attribute::id, getScannerKey (scanner));
        appendAttribute (out, names::attribute::path, scanner.path);
        appendAttribute (out, names::attribute::size, scanner.size);
        appendAttribute (out, names::attribute::modified, scanner.modified);

        if (scanner.buildId.isNotEmpty())
            appendAttribute (out, names::attribute::buildId, scanner.buildId);

        out += "/>\n";
    }

    for (auto& [path, entry] : catalog)
        out += getText (entry).bundle;

    out += "  </";
    out += names::bundles;
    out += ">\n</";
    out += names::root;
    out += ">\n";
    return out;
}

void keepWithinBounds (ScanReport& report)
{
    const auto cut = [] (juce::String& text, int length)
    {
        // Counting its bytes takes no decoding (strlen: the framework counts them one by one), and
        // a text has at least as many as characters.
        if (std::strlen (text.toRawUTF8()) > (size_t) length && text.length() > length)
            text = text.substring (0, length);
    };

    for (auto& type : report.types)
        for (auto* text : { &type.name, &type.descriptiveName, &type.pluginFormatName, &type.category, &type.manufacturerName, &type.version })
            cut (*text, maxKeptTypeTextLength);

    cut (report.reason.text, maxKeptReasonLength);
    cut (report.warning.text, maxKeptReasonLength);
    // What a plug-in wrote last is what says why it stopped.
    if (std::strlen (report.standardError.toRawUTF8()) > (size_t) maxKeptReasonLength && report.standardError.length() > maxKeptReasonLength)
        report.standardError = report.standardError.getLastCharacters (maxKeptReasonLength);
}

// Clears new files that an interrupted replaceWhole left behind. Only regular files of the current
// user that carry the temporary name are removed. A file another process is still writing would
// match as well, so no other writer may be at work on this catalog.
void removeLeftTemporaries (const juce::File& catalog)
{
    const auto prefix = getTemporaryPrefix (catalog);
    auto* directory = ::opendir (catalog.getParentDirectory().getFullPathName().toRawUTF8());

    if (directory == nullptr)
        return;

    // This descriptor belongs to the directory stream and ends with closedir, so it must not be
    // closed separately. Going through it keeps the check and the removal in the folder that was
    // opened.
    const auto folder = ::dirfd (directory);

    while (const auto* entry = ::readdir (directory))
    {
        struct stat info
        {
        };

        if (isTemporaryName (entry->d_name, prefix) && ::fstatat (folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
            ::unlinkat (folder, entry->d_name, 0);
    }

    ::closedir (directory);
}

ReadCatalog readCatalogBytes (const char* data, size_t size)
{
    EntryReader reader;
    return readEntries (parseCatalogDocument (std::string_view (data, size), reader), reader);
}

ReadCatalog readCatalogFile (const juce::File& file)
{
    EntryReader reader;
    return readEntries (readCatalogDocument (file, reader), reader);
}

// Resolves the name that is to be replaced: a rename onto a link replaces the link itself and
// leaves the file behind it untouched.
juce::File followLinks (const juce::File& file)
{
    struct stat info {};

    // A file that is there: the system's own answer, or the path itself for one that is not a
    // regular file (a pipe behind /dev/stdout has no name to follow to), which is then refused.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
    {
        char real[PATH_MAX];
        const auto found = S_ISREG (info.st_mode) && ::realpath (file.getFullPathName().toRawUTF8(), real) != nullptr;
        return found ? juce::File (juce::String::fromUTF8 (real)) : file;
    }

    // A link to a file not made yet: followed to the name that will be made.
    auto path = file;

    // As many links as the system itself follows in one path.
    for (int i = 0; i < 40; ++i)
    {
        char target[4096];
        const auto length = ::readlink (path.getFullPathName().toRawUTF8(), target, sizeof (target));

        // readlink fails on a name that is not a link or does not exist, which ends the chain. A
        // result that fills the buffer may have been cut short, so it is not followed.
        if (length <= 0 || (size_t) length >= sizeof (target))
            break;

        // A relative target counts from the link's own folder: /a/link pointing to ../b/c.xml
        // becomes /b/c.xml. An absolute target replaces the path.
        path = path.getParentDirectory().getChildFile (juce::String::fromUTF8 (target, (int) length));
    }

    return path;
}

// Tries name.not-a-catalog, then name.not-a-catalog-2 and so on up to -999. Returns the new name,
// or an empty File with the error set.
juce::File setAside (const juce::File& file, juce::String& error)
{
    for (int i = 1; i < 1000; ++i)
    {
        const auto aside = file.getSiblingFile (file.getFileName() + ".not-a-catalog" + (i > 1 ? "-" + juce::String (i) : juce::String()));

        // A new name, never over a file that is there: a second link, then the first one goes.
        if (::link (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0)
        {
            if (::unlink (file.getFullPathName().toRawUTF8()) == 0)
                return aside;

            // Described before the next unlink can change errno. That unlink takes the second name
            // away again, leaving the file under its old one.
            error = describeErrno();
            ::unlink (aside.getFullPathName().toRawUTF8());
            return {};
        }

        // Only a taken name leads to the next number; other errors, such as a file system without
        // hard links, would be the same for each.
        if (errno != EEXIST)
        {
            error = describeErrno();
            return {};
        }
    }

    error = "every name it could be moved to is taken";
    return {};
}

CatalogWriter::CatalogWriter (juce::File fileToWrite, juce::int64 largest)
    : file (std::move (fileToWrite)), maxBytes (largest)
{
}

juce::Result CatalogWriter::checkCanWrite() const
{
    if (file == juce::File())
        return juce::Result::ok();

    juce::File probe;
    const auto fd = createFileBeside (file, probe);

    if (! fd.isValid())
        return juce::Result::fail (describeErrno());

    ::unlink (probe.getFullPathName().toRawUTF8());
    return juce::Result::ok();
}

bool CatalogWriter::write (Catalog& catalog)
{
    return file == juce::File() || write (formatCatalogText (catalog), catalog.size());
}

bool CatalogWriter::write (const std::string& text, size_t bundles)
{
    if (file == juce::File())
        return true;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto written = false;

    // What the next run would refuse to read is not written.
    if ((juce::int64) text.size() > maxBytes)
        lastError = "it would take " + juce::File::descriptionOfSizeInBytes ((juce::int64) text.size()) + ", more than the " + juce::File::descriptionOfSizeInBytes (maxBytes) + " that a catalog may take to be read again";
    else
        written = replaceWhole (file, text.data(), text.size(), lastError);

    if (written)
        bundlesInLastWrite = bundles;

    lastWrite = juce::Time::getMillisecondCounterHiRes();
    interval = juce::jmax (500.0, 20.0 * (lastWrite - started));
    return written;
}

juce::String CatalogWriter::describeFileLeft() const
{
    if (! bundlesInLastWrite)
        return "it is left as it was";

    return "it holds what this run wrote last, " + juce::String ((juce::int64) *bundlesInLastWrite) + (*bundlesInLastWrite == 1 ? " bundle" : " bundles") + ", and the next run goes on from there";
}

bool CatalogWriter::isDue() const
{
    return file != juce::File() && juce::Time::getMillisecondCounterHiRes() - lastWrite >= interval;
}
}
