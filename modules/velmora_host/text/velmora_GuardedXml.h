// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** The most attributes one element may hold: the framework writes 16 for a plug-in type. Each
    is checked against those before it (the first of two is kept, as the framework's reader
    finds it), so the bound keeps an element of a million attributes from taking hours. */
inline constexpr int maxXmlAttributesPerElement = 64;

/** The most different tag and attribute names one text may use; a catalog uses some 30. Each
    name is made a juce::Identifier once per text, and the framework keeps every one in a
    sorted pool that takes time linear in its size for each new name. */
inline constexpr int maxXmlNames = 256;

/** The most elements one text may hold, whatever its size: each costs the framework's element
    and its attributes, some ten times the bytes of its text, so the bound keeps a text of
    hundreds of MiB of empty elements from taking gigabytes. A catalog of 400,000 bundles holds
    about 2 million; a scanner's output of 4 MiB, fewer than 100,000. */
inline constexpr int maxXmlElements = 1 << 22;

/** Text from outside (a scanner's output, a catalog file) as a tree of juce::XmlElement, built
    by a reader of its own rather than the framework's XML parser, which is not safe on every
    input: it recurses once per nested element and once per entity expansion (a deep or
    self-referring text overflows the stack), loops for ever on a processing instruction
    followed by text inside an element, and reads past the end of its text on some malformed
    references.

    Only text of the shape that juce::XmlElement writes is read: strict UTF-8 without NUL, at
    most 2 GiB; an optional declaration; one root element with its children, no deeper than
    maxDepth (the root is depth 1), at most maxXmlElements elements; tag and attribute names of letters, digits, '_', '-', '.'
    and ':', at most maxXmlNames different ones; at most maxXmlAttributesPerElement attributes
    in each element, their values in double quotes; text and values holding only the five named
    references and decimal references of characters, no raw '<', '>' or '"'; no DTD, comment,
    CDATA or processing instruction; only white space around the root.

    The tree is what the framework's parser makes of such text: attribute values and text
    decoded, the first of two attributes of one name kept, line ends in text read as "\n",
    and text that is not only white space kept as a text element. */
struct GuardedXml
{
    std::unique_ptr<juce::XmlElement> root;   // null when refused
    juce::Result result = juce::Result::ok(); // why the text was refused
};

GuardedXml parseGuardedXml (std::string_view text, int maxDepth);

/** One attribute of an element as GuardedXmlReader read it: its name (valid as long as the
    reader), and its value as written (valid during the call it is given to): decode it with
    decodeXmlValue. */
struct XmlAttribute
{
    std::string_view name, value;
};

/** What a GuardedXmlReader tells as it reads, in the order of the text: each element when its
    start tag is read (depth 1 for the root; of two attributes of one name, only the first), its
    end, and each text between tags as written. A result that failed ends the reading with it. */
class GuardedXmlHandler
{
public:
    virtual ~GuardedXmlHandler() = default;

    virtual juce::Result startElement (std::string_view name, const std::vector<XmlAttribute>&, int depth) = 0;
    virtual juce::Result endElement() = 0;
    virtual juce::Result text (std::string_view written) = 0;
};

/** Reads text of the shape that parseGuardedXml reads, with its bounds, in pieces of any size,
    so that what is held at once is the piece and the tag or text it cuts, not the whole text:
    the reader of a catalog file uses it to keep only what it needs of each element.
    parseGuardedXml is this reader with a handler that builds the tree. */
class GuardedXmlReader
{
public:
    GuardedXmlReader (GuardedXmlHandler&, int maxDepth);

    /** Reads the next bytes of the text; last says that they end it (they may be none). Once a
        call has failed, the text is refused for that reason and the reader is done. */
    juce::Result read (std::string_view bytes, bool last);

private:
    enum class Step
    {
        done,
        needMore,
        failed
    };

    Step readOne();
    Step readDeclaration();
    Step readRoot();
    Step readTag();
    Step readText();
    Step readStartTag();
    Step readEndTag();
    Step closeElement();
    Step fail (const juce::String&);
    Step failWith (const juce::Result&);
    bool checkNewBytes();
    size_t findFromLastLook (char end);
    char at (size_t offset) const;
    bool skipSpace();
    std::string_view readName();
    const std::string* findName (std::string_view, size_t slot); // slot: 0 for the tag, 1 + i for its attribute i
    juce::Result readCharacters (char end);

    enum class Stage
    {
        start,
        beforeRoot,
        inside,
        after
    };

    GuardedXmlHandler& handler;
    const size_t maxDepth;
    std::string buffer;
    size_t position = 0, checked = 0, consumed = 0;
    size_t searched = 0; // where the last search that found no end of the pending tag or text stopped
    bool last = false;
    Stage stage = Stage::start;
    juce::Result result = juce::Result::ok();
    int elementCount = 0;
    std::vector<const std::string*> open;
    std::vector<XmlAttribute> attributes;
    std::unordered_map<std::string_view, std::unique_ptr<std::string>> names;
    std::vector<const std::string*> lastNames; // of the last tag, by slot
};

/** Builds the tree of what a GuardedXmlReader reads, as parseGuardedXml returns it. */
class XmlTreeBuilder : public GuardedXmlHandler
{
public:
    juce::Result startElement (std::string_view name, const std::vector<XmlAttribute>&, int depth) override;
    juce::Result endElement() override;
    juce::Result text (std::string_view written) override;

    /** The root, once its end was read. */
    std::unique_ptr<juce::XmlElement> takeRoot() { return std::move (root); }

private:
    // Each name is made a juce::Identifier once per tree: its names stay where the reader keeps them.
    const juce::Identifier& findIdentifier (std::string_view name);

    // An element whose end tag has not been read yet. Its children are kept in order and given
    // to it at its end: the framework's elements append only by walking their list.
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    std::vector<OpenElement> open;
    std::unique_ptr<juce::XmlElement> root;
    std::unordered_map<const char*, juce::Identifier> identifiers;
};

/** An attribute value or text with its references decoded: the five named ones and decimal ones
    of a character. Safe on any text: anything else, a cut reference included, is kept as it
    stands. */
juce::String decodeXmlValue (std::string_view value);

}
