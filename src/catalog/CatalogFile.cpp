// SPDX-License-Identifier: ISC
#include "CatalogFile.h"

#include "ScannerIdentity.h"
#include "TypeAttributes.h"

#include <velmora_host/contract/velmora_WriteWhole.h>
#include <velmora_host/native/velmora_FileDescriptor_posix.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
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
    std::optional<juce::int64> readWholeNumber (const juce::String& text, bool mayBeNegative)
    {
        const auto digits = mayBeNegative && text.startsWithChar ('-') ? text.substring (1) : text;

        if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
            return {};

        const auto raw = text.toStdString();
        char* end = nullptr;
        errno = 0;
        const auto value = std::strtoll (raw.c_str(), &end, 10);

        if (errno == ERANGE || end != raw.c_str() + raw.size())
            return {};

        return (juce::int64) value;
    }

    std::optional<double> readSeconds (const juce::String& text)
    {
        const auto raw = text.toStdString();
        char* end = nullptr;
        const auto seconds = std::strtod (raw.c_str(), &end);

        if (raw.empty() || end != raw.c_str() + raw.size() || ! std::isfinite (seconds) || seconds < 0.0 || seconds > 1.0e7)
            return {};

        return seconds;
    }

    std::optional<FileStamp> readStamp (const juce::XmlElement& element)
    {
        const auto size = readWholeNumber (element.getStringAttribute (names::attribute::size), true);
        const auto modified = readWholeNumber (element.getStringAttribute (names::attribute::modified), true);

        // Only a loader's stamp of a file that was not there has a size below zero.
        if (! size || ! modified || (*size < 0 && (! element.hasTagName (names::loaderFile) || *size != -1)))
            return {};

        return FileStamp{ element.getStringAttribute (names::attribute::name), *size, *modified };
    }

    using Scanners = std::map<juce::String, ScannerIdentity>;

    Scanners readScanners (const juce::XmlElement& bundles)
    {
        Scanners scanners;

        for (const auto* element : bundles.getChildWithTagNameIterator (names::scanner))
        {
            namespace attribute = names::attribute;
            const auto size = readWholeNumber (element->getStringAttribute (attribute::size), false);
            const auto modified = readWholeNumber (element->getStringAttribute (attribute::modified), true);

            if (size && modified)
                scanners[element->getStringAttribute (attribute::id)] = { element->getStringAttribute (attribute::path), *size, *modified,
                                                                          element->getStringAttribute (attribute::buildId) };
        }

        return scanners;
    }

    // Without its types, which the PLUGIN elements hold. An entry of a scanner that is not
    // named is kept without one, so that it is examined again.
    std::optional<CatalogEntry> readBundleXml (const juce::XmlElement& bundle, const Scanners& scanners)
    {
        namespace attribute = names::attribute;
        const auto outcome = findOutcomeNamed (bundle.getStringAttribute (attribute::outcome));
        const auto path = bundle.getStringAttribute (attribute::path);
        const auto seconds = readSeconds (bundle.getStringAttribute (attribute::seconds, "0"));

        if (! outcome || ! path.startsWithChar ('/') || ! seconds)
            return {};

        CatalogEntry entry;
        entry.path = path;
        entry.report.outcome = *outcome;
        entry.report.signalName = bundle.getStringAttribute (attribute::signal);
        entry.report.seconds = *seconds;
        entry.report.reason = { bundle.getStringAttribute (attribute::reason), bundle.getStringAttribute (attribute::reasonText) };
        entry.report.warning = { bundle.getStringAttribute (attribute::warning), bundle.getStringAttribute (attribute::warningText) };
        entry.report.standardError = bundle.getStringAttribute (attribute::standardError);

        if (const auto scanner = scanners.find (bundle.getStringAttribute (attribute::scanner)); scanner != scanners.end())
            entry.scanner = scanner->second;

        for (const auto* child : bundle.getChildIterator())
        {
            const auto isBundleFile = child->hasTagName (names::file);

            if (! isBundleFile && ! child->hasTagName (names::loaderFile))
                continue;

            const auto stamp = readStamp (*child);

            if (! stamp)
                return {};

            (isBundleFile ? entry.stamps : entry.loader.files).push_back (*stamp);
        }

        if (entry.loader.files.size() > LoaderState::maxFiles)
            return {};

        if (! entry.loader.isEmpty())
            entry.loader.libraryPath = bundle.getStringAttribute (attribute::libraryPath);

        return entry;
    }

    ReadCatalog readEntries (CatalogDocument document)
    {
        ReadCatalog result { document.state, {}, document.problem };

        if (document.root == nullptr)
            return result;

        const auto& root = *document.root;
        std::map<juce::String, std::vector<juce::PluginDescription>, PathOrder> typesByPath;

        for (const auto* element : root.getChildWithTagNameIterator (names::plugin))
        {
            juce::PluginDescription type;

            if (type.loadFromXml (*element))
                typesByPath[type.fileOrIdentifier].push_back (type);
        }

        const auto& bundles = *root.getChildByName (names::bundles);
        const auto scanners = readScanners (bundles);

        for (const auto* bundle : bundles.getChildWithTagNameIterator (names::bundle))
        {
            auto entry = readBundleXml (*bundle, scanners);
            const auto count = readWholeNumber (bundle->getStringAttribute (names::attribute::types), false);

            if (! entry || ! count)
                continue;

            auto& types = typesByPath[entry->path];

            if (*count != (juce::int64) types.size())
                continue;

            if ((entry->report.outcome == ScanOutcome::scanned) != ! types.empty())
                continue;

            entry->report.types = std::move (types);
            keepWithinBounds (entry->report);
            result.catalog[entry->path] = std::move (*entry);
        }

        return result;
    }

    juce::String describeErrno (int error = errno)
    {
        return juce::String (std::strerror (error));
    }

    // The new files beside the target are named this prefix and up to 16 hexadecimal digits.
    std::string getTemporaryPrefix (const juce::File& target)
    {
        return ("." + target.getFileName() + ".velmora-").toStdString();
    }

    bool isTemporaryName (const char* name, const std::string& prefix)
    {
        if (std::strncmp (name, prefix.c_str(), prefix.size()) != 0)
            return false;

        const auto* digits = name + prefix.size();
        const auto length = std::strlen (digits);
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

            if (fd.isValid() || errno != EEXIST)
                return fd;
        }

        return {};
    }

    // The new file takes the old one's permission bits and, where we may, its owner.
    void keepAttributesOf (const juce::File& target, int fd)
    {
        struct stat old {};

        if (::stat (target.getFullPathName().toRawUTF8(), &old) != 0 || ! S_ISREG (old.st_mode))
            return;

        ::fchmod (fd, old.st_mode & 07777);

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
        if (text.length() > length)
            text = text.substring (0, length);
    };

    for (auto& type : report.types)
        for (auto* text : { &type.name, &type.descriptiveName, &type.pluginFormatName, &type.category, &type.manufacturerName, &type.version })
            cut (*text, maxKeptTypeTextLength);

    cut (report.reason.text, maxKeptReasonLength);
    cut (report.warning.text, maxKeptReasonLength);
    // What a plug-in wrote last is what says why it stopped.
    if (report.standardError.length() > maxKeptReasonLength)
        report.standardError = report.standardError.getLastCharacters (maxKeptReasonLength);
}

void removeLeftTemporaries (const juce::File& catalog)
{
    const auto prefix = getTemporaryPrefix (catalog);
    auto* directory = ::opendir (catalog.getParentDirectory().getFullPathName().toRawUTF8());

    if (directory == nullptr)
        return;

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
    return readEntries (parseCatalogDocument (std::string_view (data, size)));
}

ReadCatalog readCatalogFile (const juce::File& file)
{
    return readEntries (readCatalogDocument (file));
}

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

        if (length <= 0 || (size_t) length >= sizeof (target))
            break;

        path = path.getParentDirectory().getChildFile (juce::String::fromUTF8 (target, (int) length));
    }

    return path;
}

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

            error = describeErrno();
            ::unlink (aside.getFullPathName().toRawUTF8());
            return {};
        }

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
