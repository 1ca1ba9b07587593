// SPDX-License-Identifier: ISC
#include "CatalogFile.h"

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
    std::unique_ptr<juce::XmlElement> createBundleXml (const CatalogEntry& entry)
    {
        auto bundle = std::make_unique<juce::XmlElement> (names::bundle);
        bundle->setAttribute ("path", entry.path);
        bundle->setAttribute ("outcome", getOutcomeName (entry.report.outcome));
        // The count lets readEntries notice lost PLUGIN elements: with 3 written here and only 2
        // loaded, the bundle is dropped.
        bundle->setAttribute ("types", (int) entry.report.types.size());

        if (entry.report.signalName.isNotEmpty())
            bundle->setAttribute ("signal", entry.report.signalName);

        bundle->setAttribute ("seconds", entry.report.seconds);

        if (entry.report.reason.code.isNotEmpty())
        {
            bundle->setAttribute ("reason", entry.report.reason.code);
            bundle->setAttribute ("reasonText", entry.report.reason.text);
        }

        for (const auto& stamp : entry.stamps)
        {
            auto* file = bundle->createNewChildElement (names::file);
            file->setAttribute ("name", stamp.name);
            // Sizes and times are written as text because the integer overload of setAttribute
            // takes an int, which a file of 3 GB would overflow.
            file->setAttribute ("size", juce::String (stamp.size));
            file->setAttribute ("modified", juce::String (stamp.modified));
        }

        return bundle;
    }

    // A whole number as this program writes it: digits, a minus sign only where allowed, in range.
    std::optional<juce::int64> readWholeNumber (const juce::String& text, bool mayBeNegative)
    {
        const auto digits = mayBeNegative && text.startsWithChar ('-') ? text.substring (1) : text;

        // Checked before strtoll, which would also accept leading spaces and a plus sign. With
        // mayBeNegative, "-5" passes, while "+5", " 5" and "-" are refused.
        if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
            return {};

        const auto raw = text.toStdString();
        char* end = nullptr;
        errno = 0;
        const auto value = std::strtoll (raw.c_str(), &end, 10);

        // Out of range, strtoll returns the nearest limit and sets ERANGE. It leaves errno alone
        // on success, which is why errno is cleared first.
        if (errno == ERANGE || end != raw.c_str() + raw.size())
            return {};

        return (juce::int64) value;
    }

    std::optional<double> readSeconds (const juce::String& text)
    {
        const auto raw = text.toStdString();
        char* end = nullptr;
        const auto seconds = std::strtod (raw.c_str(), &end);

        // An empty text needs its own test: strtod stops where it started, which is also the end,
        // and would pass as 0. NaN fails neither range comparison, so isfinite has to catch it.
        if (raw.empty() || end != raw.c_str() + raw.size() || ! std::isfinite (seconds) || seconds < 0.0 || seconds > 1.0e7)
            return {};

        return seconds;
    }

    // Without its types, which the PLUGIN elements hold.
    std::optional<CatalogEntry> readBundleXml (const juce::XmlElement& bundle)
    {
        const auto outcome = findOutcomeNamed (bundle.getStringAttribute ("outcome"));
        const auto path = bundle.getStringAttribute ("path");
        // A missing attribute counts as 0 seconds, but one that is present and malformed rejects
        // the bundle.
        const auto seconds = readSeconds (bundle.getStringAttribute ("seconds", "0"));

        if (! outcome || ! path.startsWithChar ('/') || ! seconds)
            return {};

        CatalogEntry entry;
        entry.path = path;
        entry.report.outcome = *outcome;
        entry.report.signalName = bundle.getStringAttribute ("signal");
        entry.report.seconds = *seconds;
        entry.report.reason = { bundle.getStringAttribute ("reason"), bundle.getStringAttribute ("reasonText") };

        for (const auto* file : bundle.getChildWithTagNameIterator (names::file))
        {
            const auto size = readWholeNumber (file->getStringAttribute ("size"), false);
            const auto modified = readWholeNumber (file->getStringAttribute ("modified"), true);

            // One bad stamp rejects the whole bundle, since a shortened list would misstate what
            // its files were.
            if (! size || ! modified)
                return {};

            entry.stamps.push_back ({ file->getStringAttribute ("name"), *size, *modified });
        }

        return entry;
    }

    // Joins the two halves of a catalog: types are grouped by fileOrIdentifier, then each bundle
    // element takes the group under its own path. A bundle that contradicts its types is left out
    // and the others are kept. The document's state and problem pass through unchanged, with an
    // empty catalog when there is no root.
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

        // A root that is not null must hold the bundles element, because the lookup is
        // dereferenced directly.
        for (const auto* bundle : root.getChildByName (names::bundles)->getChildWithTagNameIterator (names::bundle))
        {
            auto entry = readBundleXml (*bundle);
            const auto count = readWholeNumber (bundle->getStringAttribute ("types"), false);

            if (! entry || ! count)
                continue;

            // For a path without types this creates an empty group, so a failed bundle with a
            // count of 0 still matches.
            auto& types = typesByPath[entry->path];

            if (*count != (juce::int64) types.size())
                continue;

            // Types must be present exactly when the outcome is scanned: a scanned bundle with 0
            // types is dropped, and so is a failed one with 1.
            if ((entry->report.outcome == ScanOutcome::scanned) != ! types.empty())
                continue;

            entry->report.types = std::move (types);
            keepWithinBounds (entry->report);
            result.catalog[entry->path] = std::move (*entry);
        }

        return result;
    }

    // The default argument is evaluated at the call, so call this before anything else can change
    // errno.
    juce::String describeErrno (int error = errno)
    {
        return juce::String (std::strerror (error));
    }

    // Writes every byte, after EINTR, or fails.
    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                // A write that returns 0 sets no errno, so one is supplied here for the caller to
                // describe.
                if (written == 0)
                    errno = ENOSPC;

                return false;
            }

            // A write may take only part of the data: if 4 of 10 bytes went out, the next round
            // starts at the fifth with 6 left.
            data += written;
            size -= (size_t) written;
        }

        return true;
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

        // The data must be on the disk before the rename, or a crash could leave the target's name
        // on an incomplete file.
        const auto written = writeAll (fd.get(), static_cast<const char*> (data), size) && ::fsync (fd.get()) == 0;
        // Saved now because the close below may overwrite errno.
        const auto writeError = errno;
        // release gives up ownership so that the descriptor is not closed twice. The result counts
        // because some file systems report a failed write only on close.
        const auto closed = ::close (fd.release()) == 0;

        if (! written || ! closed || ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            // When the write succeeded, errno comes from the close or the rename, whichever
            // failed; otherwise the saved error is the one to report.
            error = describeErrno (written ? errno : writeError);
            ::unlink (temporary.getFullPathName().toRawUTF8());
            return false;
        }

        // The rename itself reaches the disk with the folder.
        const FileDescriptor folder (::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        // The new file is already in place by now, so a failure to sync the folder is not
        // reported.
        if (folder.isValid())
            ::fsync (folder.get());

        return true;
    }
}

// Children are prepended, last first, as KnownPluginList::createXml does: appending walks the
// whole list of children each time.
std::unique_ptr<juce::XmlElement> createCatalogXml (const Catalog& catalog)
{
    // Since everything is prepended, the blocks are also built last first. The finished root holds
    // the types, then the blacklisted paths, then the bundles, each in catalog order: for A and B,
    // B is prepended first and A lands before it.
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

// Limits text by characters, not bytes. It can be repeated without further effect, and readEntries
// applies it too, so a catalog with longer texts is cut on loading.
void keepWithinBounds (ScanReport& report)
{
    const auto cut = [] (juce::String& text, int length)
    {
        if (text.length() > length)
            text = text.substring (0, length);
    };

    // fileOrIdentifier is not cut, because readEntries matches types to bundles by that exact
    // path.
    for (auto& type : report.types)
        for (auto* text : { &type.name, &type.descriptiveName, &type.pluginFormatName, &type.category, &type.manufacturerName, &type.version })
            cut (*text, maxKeptTypeTextLength);

    cut (report.reason.text, maxKeptReasonLength);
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

// The view does not copy the bytes, so they must stay valid until this returns.
ReadCatalog readCatalogBytes (const char* data, size_t size)
{
    return readEntries (parseCatalogDocument (std::string_view (data, size)));
}

ReadCatalog readCatalogFile (const juce::File& file)
{
    return readEntries (readCatalogDocument (file));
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

// Tests by making and removing a real temporary file, because a replacement needs a writable
// folder rather than a writable old file. An empty result means no problem was found.
juce::String CatalogWriter::findWriteProblem() const
{
    if (file == juce::File())
        return {};

    if (file.isDirectory())
        return describeErrno (EISDIR);

    juce::File probe;
    const auto fd = createFileBeside (file, probe);

    if (! fd.isValid())
        return describeErrno();

    ::unlink (probe.getFullPathName().toRawUTF8());
    return {};
}

bool CatalogWriter::write (const Catalog& catalog)
{
    // An empty File means no catalog is kept, which counts as success.
    if (file == juce::File())
        return true;

    const auto started = juce::Time::getMillisecondCounterHiRes();

    // A stream grows its buffer geometrically, and its writes to memory cannot fail.
    juce::MemoryOutputStream text;
    createCatalogXml (catalog)->writeTo (text);
    auto written = false;

    // What the next run would refuse to read is not written.
    if ((juce::int64) text.getDataSize() > maxBytes)
        lastError = "it would take " + juce::File::descriptionOfSizeInBytes ((juce::int64) text.getDataSize()) + ", more than the " + juce::File::descriptionOfSizeInBytes (maxBytes) + " that a catalog may take to be read again";
    else
        written = replaceWhole (file, text.getData(), text.getDataSize(), lastError);

    // Changed only on success, so after a failed write describeFileLeft still speaks of the last
    // one that worked.
    if (written)
        bundlesInLastWrite = catalog.size();

    lastWrite = juce::Time::getMillisecondCounterHiRes();
    // Waiting 20 times as long as the write took keeps writing to about a twentieth of the time:
    // 100 ms leads to a wait of 2000 ms, while 10 ms would give 200 and is raised to 500. Failed
    // writes count too, so they are not retried at every call.
    interval = juce::jmax (500.0, 20.0 * (lastWrite - started));
    return written;
}

juce::String CatalogWriter::describeFileLeft() const
{
    if (! bundlesInLastWrite)
        return "it is left as it was";

    return "it holds what this run wrote last, " + juce::String ((juce::int64) *bundlesInLastWrite) + (*bundlesInLastWrite == 1 ? " bundle" : " bundles") + ", and the next run goes on from there";
}

// Changes that come before the interval is over stay in memory, so the caller needs a final write
// to save them. The result is dropped here, though a failure leaves its text in lastError.
void CatalogWriter::writeIfDue (const Catalog& catalog)
{
    if (juce::Time::getMillisecondCounterHiRes() - lastWrite >= interval)
        write (catalog);
}
}
