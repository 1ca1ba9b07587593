#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace velmora
{

CatalogDocument parseCatalogDocument (std::string_view bytes)
{
    using State = CatalogDocument::State;

    if (bytes.find_first_not_of (" \t\r\n") == std::string_view::npos)
        return { State::empty, nullptr, {} };

    auto parsed = parseGuardedXml (bytes, catalogNames::depth);

    if (parsed.root == nullptr)
        return { State::notCatalog, nullptr, parsed.problem };

    if (! parsed.root->hasTagName (catalogNames::root))
        return { State::notCatalog, nullptr, "it is not a known-plug-in list (its root is " + parsed.root->getTagName() + ")" };

    if (parsed.root->getChildByName (catalogNames::bundles) == nullptr)
        return { State::notCatalog, nullptr, "it is a known-plug-in list that velmora-catalog did not write (it holds no " + juce::String (catalogNames::bundles) + ")" };

    return { State::read, std::move (parsed.root), {} };
}

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC

CatalogDocument readCatalogDocument (const juce::File& file)
{
    using State = CatalogDocument::State;
    const auto refuse = [] (const juce::String& problem) { return CatalogDocument { State::unreadable, nullptr, problem }; };
    const auto path = file.getFullPathName().toStdString();

    // Looked at before it is opened: opening a FIFO or a device may block or act on the device.
    struct stat info {};

    if (::stat (path.c_str(), &info) != 0)
        return errno == ENOENT ? CatalogDocument { State::missing, nullptr, {} } : refuse (juce::String (std::strerror (errno)));

    if (! S_ISREG (info.st_mode))
        return refuse ("it is not a regular file");

    const FileDescriptor fd (::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (! fd.isValid())
        return refuse (juce::String (std::strerror (errno)));

    if (::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return refuse ("it is not a regular file");

    if (info.st_size > maxCatalogFileBytes)
        return { State::notCatalog, nullptr, "it is larger than " + juce::String (maxCatalogFileBytes >> 20) + " MiB" };

    // Read to the end, in case the file grew since fstat; never past the bound.
    std::string bytes ((size_t) info.st_size + 1, '\0');
    size_t size = 0;

    for (;;)
    {
        if (size == bytes.size())
        {
            if ((juce::int64) bytes.size() > maxCatalogFileBytes)
                return CatalogDocument { State::notCatalog, nullptr, "it is larger than " + juce::String (maxCatalogFileBytes >> 20) + " MiB" };

            bytes.resize ((size_t) std::min<juce::int64> ((juce::int64) bytes.size() * 2, maxCatalogFileBytes + 1));
        }

        const auto count = ::read (fd.get(), bytes.data() + size, bytes.size() - size);

        if (count == 0)
            break;

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return refuse (juce::String (std::strerror (errno)));

        size += (size_t) count;
    }

    return parseCatalogDocument (std::string_view (bytes.data(), size));
}

#else
 #error "readCatalogDocument has no implementation for this platform yet"
#endif

juce::Result loadCatalogIntoList (const juce::File& file, juce::KnownPluginList& list)
{
    using State = CatalogDocument::State;
    const auto document = readCatalogDocument (file);

    switch (document.state)
    {
        case State::missing: return juce::Result::fail ("there is no catalog at " + file.getFullPathName());
        case State::empty:   return juce::Result::fail ("the catalog " + file.getFullPathName() + " is empty");
        case State::notCatalog:
        case State::unreadable: return juce::Result::fail ("the catalog " + file.getFullPathName() + " cannot be read: " + document.problem);
        case State::read:    break;
    }

    list.recreateFromXml (*document.root);
    return juce::Result::ok();
}

}
