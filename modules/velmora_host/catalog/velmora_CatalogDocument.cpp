// SPDX-License-Identifier: ISC
namespace velmora
{

CatalogDocument parseCatalogDocument (std::string_view bytes)
{
    using State = CatalogDocument::State;

    if (bytes.find_first_not_of (" \t\r\n") == std::string_view::npos)
        return { State::empty, nullptr, {} };

    auto parsed = parseGuardedXml (bytes, catalogNames::depth);

    if (parsed.result.failed())
        return { State::notCatalog, nullptr, parsed.result.getErrorMessage() };

    if (! parsed.root->hasTagName (catalogNames::root))
        return { State::notCatalog, nullptr, "it is not a known-plug-in list (its root is " + parsed.root->getTagName() + ")" };

    if (parsed.root->getChildByName (catalogNames::bundles) == nullptr)
        return { State::notCatalog, nullptr, "it is a known-plug-in list that velmora-catalog did not write (it holds no " + juce::String (catalogNames::bundles) + ")" };

    return { State::read, std::move (parsed.root), {} };
}

CatalogDocument readCatalogDocument (const juce::File& file)
{
    using State = CatalogDocument::State;
    std::string bytes;
    const auto read = readRegularFile (file, maxCatalogFileBytes, bytes);

    switch (read.state)
    {
        case RegularFile::State::missing:  return { State::missing, nullptr, {} };
        case RegularFile::State::tooLarge: return { State::notCatalog, nullptr, read.problem };
        case RegularFile::State::refused:  return { State::unreadable, nullptr, read.problem };
        case RegularFile::State::opened:   break;
    }

    return parseCatalogDocument (bytes);
}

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
