// SPDX-License-Identifier: ISC
namespace velmora
{

namespace
{
    // A catalog's shape around what the handler is told: a KNOWNPLUGINS root holding
    // VELMORA_BUNDLES, no deeper than a catalog's elements.
    class CatalogShape : public GuardedXmlHandler
    {
    public:
        explicit CatalogShape (GuardedXmlHandler& handlerToTell) : handler (handlerToTell) {}

        // Depth counts from 1 at the root. The root's name is checked before anything is
        // forwarded, so the wrapped handler never hears of a document with another root.
        juce::Result startElement (std::string_view name, const std::vector<XmlAttribute>& attributes, int depth) override
        {
            if (depth == 1 && name != catalogNames::root)
                return juce::Result::fail ("it is not a known-plug-in list (its root is " + juce::String::fromUTF8 (name.data(), (int) name.size()) + ")");

            // Only a direct child of the root counts: the same name at depth 3, say inside a
            // PLUGIN, leaves the flag as it was. Once set it stays set.
            holdsBundles = holdsBundles || (depth == 2 && name == catalogNames::bundles);
            return handler.startElement (name, attributes, depth);
        }

        juce::Result endElement() override { return handler.endElement(); }
        juce::Result text (std::string_view written) override { return handler.text (written); }

        // Held by reference, so the handler must outlive the shape.
        GuardedXmlHandler& handler;
        bool holdsBundles = false;
        bool holdsMoreThanSpace = false;
        GuardedXmlReader reader { *this, catalogNames::depth };

        juce::Result read (std::string_view bytes, bool last)
        {
            // Kept across pieces, so blank pieces before or after real text do not make a file
            // look empty.
            holdsMoreThanSpace = holdsMoreThanSpace || bytes.find_first_not_of (" \t\r\n") != std::string_view::npos;
            return reader.read (bytes, last);
        }

        // Called once reading is over, with the last result of read(). The order of the tests
        // decides which state is reported.
        CatalogDocument end (const juce::Result& read) const
        {
            using State = CatalogDocument::State;

            // Tested before the failure, so blank text is State::empty whatever the reader made of
            // it.
            if (! holdsMoreThanSpace)
                return { State::empty, nullptr, {} };

            if (read.failed())
                return { State::notCatalog, nullptr, read.getErrorMessage() };

            // Reached only when reading succeeded, so the missing element is not just one that a
            // stopped read had yet to meet.
            if (! holdsBundles)
                return { State::notCatalog, nullptr, "it is a known-plug-in list that velmora-catalog did not write (it holds no " + juce::String (catalogNames::bundles) + ")" };

            return { State::read, nullptr, {} };
        }
    };

    CatalogDocument withTree (CatalogDocument document, XmlTreeBuilder& tree)
    {
        // In any other state the tree may be partial, so it stays with the builder and root stays
        // null.
        if (document.state == CatalogDocument::State::read)
            document.root = tree.takeRoot();

        return document;
    }
}

CatalogDocument parseCatalogDocument (std::string_view bytes, GuardedXmlHandler& handler)
{
    CatalogShape shape (handler);
    return shape.end (shape.read (bytes, true));
}

CatalogDocument readCatalogDocument (const juce::File& file, GuardedXmlHandler& handler)
{
    using State = CatalogDocument::State;
    CatalogShape shape (handler);
    // Lives outside the lambda because the lambda answers only yes or no, while end() needs the
    // message too.
    auto read = juce::Result::ok();
    const auto opened = readRegularFileInPieces (file, maxCatalogFileBytes, [&] (std::string_view piece, bool last)
                                                 {
                                                     read = shape.read (piece, last);
                                                     return read.wasOk();
                                                 });

    switch (opened.state)
    {
        case RegularFile::State::missing:  return { State::missing, nullptr, {} };
        // Size counts as a fault of the content, hence notCatalog, while a refused file is
        // unreadable.
        case RegularFile::State::tooLarge: return { State::notCatalog, nullptr, opened.problem };
        case RegularFile::State::refused:  return { State::unreadable, nullptr, opened.problem };
        case RegularFile::State::opened:   break;
    }

    return shape.end (read);
}

CatalogDocument parseCatalogDocument (std::string_view bytes)
{
    XmlTreeBuilder tree;
    // The parse finishes while withTree's first parameter is being made, so the tree is complete
    // before its body takes the root.
    return withTree (parseCatalogDocument (bytes, tree), tree);
}

CatalogDocument readCatalogDocument (const juce::File& file)
{
    XmlTreeBuilder tree;
    return withTree (readCatalogDocument (file, tree), tree);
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

    // Every other state has returned by now, which is what leaves the list untouched on failure.
    // This call replaces the list's contents instead of adding to them.
    list.recreateFromXml (*document.root);
    return juce::Result::ok();
}

}
