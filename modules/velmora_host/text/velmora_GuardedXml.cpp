// SPDX-License-Identifier: ISC
#include <array>
#include <unordered_map>

namespace velmora
{
namespace
{
    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    bool isNameStart (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

    // What each byte is to the reader, looked up once per byte: a catalog of 10,000 bundles is
    // some 8 MB of names and values.
    enum ByteKind : unsigned char
    {
        nameCharacter = 1,
        space = 2,
        stopsText = 4 // '<', '>', '"' and '&': each ends a run of plain characters
    };

    constexpr auto byteKinds = []
    {
        std::array<unsigned char, 256> kinds{};

        for (int c = 0; c < 256; ++c)
        {
            const auto isLetter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            kinds[(size_t) c] = (unsigned char) ((isLetter || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':' ? nameCharacter : 0)
                                                 | (c == ' ' || c == '\t' || c == '\r' || c == '\n' ? space : 0)
                                                 | (c == '<' || c == '>' || c == '"' || c == '&' ? stopsText : 0));
        }

        return kinds;
    }();

    bool is (char c, ByteKind kind) { return (byteKinds[(unsigned char) c] & kind) != 0; }

    // Past the bytes from the position on that stop no text, eight at a time while none of
    // the eight does: values and text are mostly runs of plain characters.
    size_t skipPlainBytes (std::string_view text, size_t position)
    {
        using namespace byteRuns;

        for (; position + 8 <= text.size(); position += 8)
        {
            const auto word = load (text.data() + position);

            if (holds (word, '<') || holds (word, '>') || holds (word, '"') || holds (word, '&'))
                break;
        }

        while (position < text.size() && ! is (text[position], stopsText))
            ++position;

        return position;
    }

    // The length of the well-formed reference at the start of the text, or 0.
    size_t getReferenceLength (std::string_view text)
    {
        // The returned length covers the '&' and the ';', so "&amp;" gives 5 and a caller can step
        // over the whole reference.
        for (const std::string_view named : { "&quot;", "&amp;", "&lt;", "&gt;", "&apos;" })
            if (text.substr (0, named.size()) == named)
                return named.size();

        if (text.substr (0, 2) != "&#")
            return 0;

        uint32_t value = 0;
        size_t end = 2;

        // Stopping at index 9 allows at most seven digits, enough for 1114111 (0x10ffff), and
        // keeps value below ten million so it can't overflow. An eighth digit, even after leading
        // zeros, stands where ';' must be and the reference is refused.
        for (; end < text.size() && end < 9 && text[end] >= '0' && text[end] <= '9'; ++end)
            value = value * 10 + (uint32_t) (text[end] - '0');

        // Zero, the surrogates 0xd800 to 0xdfff and values above 0x10ffff are not characters. For
        // "&#65;" the loop ends with value 65 and end 4, and the result is 5; "&#x41;" leaves end
        // at 2 and gives 0.
        const auto isCharacter = value > 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
        return end > 2 && end < text.size() && text[end] == ';' && isCharacter ? end + 1 : 0;
    }

    // Text between tags as the framework's parser reads it: each line end written as "\r\n" or
    // "\r" read as "\n" (one written as a reference is kept), then the references decoded.
    juce::String decodeText (std::string_view written)
    {
        if (written.find ('\r') == std::string_view::npos)
            return decodeXmlValue (written);

        std::string lines;
        lines.reserve (written.size());

        for (size_t i = 0; i < written.size(); ++i)
            if (written[i] != '\r')
                lines += written[i];
            else if (i + 1 == written.size() || written[i + 1] != '\n')
                lines += '\n';

        return decodeXmlValue (lines);
    }

    // Each name is taken from the framework's pool once per tree, and once per thread for the
    // first names a thread meets: the pool has one lock, which threads reading documents side
    // by side (a catalog's workers) would otherwise queue on for every text.
    juce::Identifier findPooledName (std::string_view name)
    {
        constexpr size_t namesKeptPerThread = 1024;
        thread_local std::unordered_map<std::string, juce::Identifier> known;

        if (const auto found = known.find (std::string (name)); found != known.end())
            return found->second;

        juce::Identifier identifier (juce::String::fromUTF8 (name.data(), (int) name.size()));

        if (known.size() < namesKeptPerThread)
            known.emplace (std::string (name), identifier);

        return identifier;
    }
}

GuardedXmlReader::GuardedXmlReader (GuardedXmlHandler& handlerToTell, int depth)
    : handler (handlerToTell), maxDepth ((size_t) depth)
{
}

juce::Result GuardedXmlReader::read (std::string_view bytes, bool isLast)
{
    if (result.failed())
        return result;

    // What was read is dropped: only a tag or text cut by the end of the last piece is kept.
    buffer.erase (0, position);
    checked -= position;
    searched -= std::min (searched, position);
    consumed += position;
    position = 0;

    if (consumed + buffer.size() + bytes.size() > (size_t) std::numeric_limits<int>::max())
        return failWith (juce::Result::fail ("it is too large")), result;

    buffer.append (bytes);
    last = isLast;

    if (! checkNewBytes())
        return result;

    for (auto step = readOne(); step == Step::done; step = readOne())
    {
    }

    return result;
}

// The framework's strings take UTF-8 on trust (a cut sequence is read past its end), and end
// at a NUL. Bytes are checked up to the last ASCII one, where no sequence can be cut; every tag
// and text ends at one ('<' or '>'), so nothing is read before it is checked.
bool GuardedXmlReader::checkNewBytes()
{
    auto end = buffer.size();

    // A sequence cut by the end of the piece is at most three bytes: its lead byte and what
    // follows it. Only those wait for the next piece, so no byte is looked at twice.
    if (! last)
    {
        for (size_t back = 1; back <= 3 && back <= end - checked; ++back)
        {
            const auto byte = (unsigned char) buffer[end - back];

            if ((byte & 0xc0) == 0x80)
                continue; // a continuation byte: its lead is further back

            const auto length = byte >= 0xf0 ? 4u : byte >= 0xe0 ? 3u : byte >= 0xc0 ? 2u : 1u;

            if (length > back)
                end -= back;

            break;
        }
    }

    const std::string_view added (buffer.data() + checked, end - checked);

    if (added.find ('\0') != std::string_view::npos || ! isStrictUtf8 (added.data(), added.size()))
        return failWith (juce::Result::fail ("it is not UTF-8 text")), false;

    checked = end;
    return true;
}

// Where the tag or text at the position ends. A search that found no end notes how far it
// looked, and the next piece's search for the same end goes on from there: a text of many
// pieces is looked through once, not once for each piece.
size_t GuardedXmlReader::findFromLastLook (char end)
{
    const auto found = std::string_view (buffer).substr (0, checked).find (end, std::max (position, searched));

    if (found == std::string_view::npos)
        searched = checked;

    return found;
}

GuardedXmlReader::Step GuardedXmlReader::fail (const juce::String& message)
{
    return failWith (juce::Result::fail (message));
}

GuardedXmlReader::Step GuardedXmlReader::failWith (const juce::Result& failure)
{
    result = failure;
    return Step::failed;
}

char GuardedXmlReader::at (size_t offset) const
{
    return position + offset < checked ? buffer[position + offset] : '\0';
}

bool GuardedXmlReader::skipSpace()
{
    const auto start = position;

    while (position < checked && is (buffer[position], space))
        ++position;

    return position > start;
}

std::string_view GuardedXmlReader::readName()
{
    const auto start = position;

    while (position < checked && is (buffer[position], nameCharacter))
        ++position;

    return std::string_view (buffer).substr (start, position - start);
}

// Names are kept once each for the reader's life, so a handler may keep them as they are given.
const std::string* GuardedXmlReader::findName (std::string_view name, size_t slot)
{
    // Elements of one kind come one after another with their attributes in one order, so the
    // name in this place of the last tag is most often this one.
    if (slot >= lastNames.size())
        lastNames.resize (slot + 1, nullptr);

    if (lastNames[slot] != nullptr && *lastNames[slot] == name)
        return lastNames[slot];

    if (const auto known = names.find (name); known != names.end())
        return lastNames[slot] = known->second.get();

    if (names.size() >= (size_t) maxXmlNames)
        return nullptr;

    auto kept = std::make_unique<std::string> (name);
    const auto* stored = kept.get();
    names.emplace (*stored, std::move (kept));
    return lastNames[slot] = stored;
}

GuardedXmlReader::Step GuardedXmlReader::readOne()
{
    switch (stage)
    {
        case Stage::start:
            skipSpace();

            // Enough to tell a declaration from a root: "<?xml" and the character after it.
            if (! last && checked - position < 6)
                return Step::needMore;

            if (at (0) == '<' && at (1) == '?' && std::string_view (buffer).substr (position, 5) == "<?xml" && (isSpace (at (5)) || at (5) == '?'))
            {
                // Until its end is here, the declaration is read again from its start.
                const auto step = readDeclaration();

                if (step == Step::done)
                    stage = Stage::beforeRoot;

                return step;
            }

            stage = Stage::beforeRoot;
            return Step::done;

        case Stage::beforeRoot:
            return readRoot();

        case Stage::inside:
            if (position == checked)
                return last ? fail ("it ends inside an element") : Step::needMore;

            return buffer[position] == '<' ? readTag() : readText();

        case Stage::after:
            skipSpace();

            if (position < checked)
                return fail ("it holds more than its root element");

            return Step::needMore;
    }

    return Step::failed;
}

GuardedXmlReader::Step GuardedXmlReader::readDeclaration()
{
    const auto end = findFromLastLook ('>');

    if (end == std::string_view::npos)
        return last ? fail ("its declaration is not closed") : Step::needMore;

    if (buffer[end - 1] != '?' || end - 1 < position + 5 || std::string_view (buffer).substr (position + 2, end - 1 - position - 2).find ('<') != std::string_view::npos)
        return fail ("its declaration is malformed");

    position = end + 1;
    return Step::done;
}

GuardedXmlReader::Step GuardedXmlReader::readRoot()
{
    skipSpace();

    if (! last && checked - position < 2)
        return Step::needMore;

    if (! (at (0) == '<' && isNameStart (at (1))))
    {
        if (at (0) != '<')
            return fail ("it holds no element");

        return readTag(); // names what it holds instead
    }

    stage = Stage::inside;
    return readTag();
}

// A tag is read once its '>' is here: no '>' is written inside one, so the tag is whole.
GuardedXmlReader::Step GuardedXmlReader::readTag()
{
    if (! last && findFromLastLook ('>') == std::string_view::npos)
        return Step::needMore;

    if (at (1) == '/' && stage == Stage::inside)
        return readEndTag();

    if (isNameStart (at (1)))
        return readStartTag();

    return fail (at (1) == '!' || at (1) == '?' ? "it holds a DTD, comment, CDATA section or processing instruction"
                                                : "it holds a malformed tag");
}

// Text is read once the '<' after it is here, or the text ends.
GuardedXmlReader::Step GuardedXmlReader::readText()
{
    if (! last && findFromLastLook ('<') == std::string_view::npos)
        return Step::needMore;

    const auto start = position;

    if (const auto characters = readCharacters ('<'); characters.failed())
        return failWith (characters);

    if (const auto told = handler.text (std::string_view (buffer).substr (start, position - start)); told.failed())
        return failWith (told);

    return Step::done;
}

// Reads text up to the next '<' (an attribute value up to its closing quote).
juce::Result GuardedXmlReader::readCharacters (char end)
{
    const std::string_view text (buffer.data(), checked);

    for (;;)
    {
        // Both ends, '<' and '"', stop a run as the characters written as references do.
        position = skipPlainBytes (text, position);

        if (position == text.size() || text[position] == end)
            break;

        const auto c = text[position];

        // The framework writes each of these as a reference, in text as in values.
        if (c == '<' || c == '>' || c == '"')
            return juce::Result::fail ("it holds a raw '<', '>' or '\"'");

        if (c == '&')
        {
            const auto length = getReferenceLength (text.substr (position));

            if (length == 0)
                return juce::Result::fail ("it holds a reference that is not one of the five named ones or a decimal one of a character");

            position += length;
        }
    }

    return position < text.size() ? juce::Result::ok() : juce::Result::fail ("it ends inside an element");
}

// An element written as <A/> ends with its start tag.
GuardedXmlReader::Step GuardedXmlReader::readStartTag()
{
    ++position; // '<'
    const auto* name = findName (readName(), 0);

    if (open.size() >= maxDepth)
        return fail ("its elements are nested deeper than " + juce::String ((int) maxDepth));

    if (++elementCount > maxXmlElements)
        return fail ("it holds more than " + juce::String (maxXmlElements) + " elements");

    if (name == nullptr)
        return fail ("it holds more than " + juce::String (maxXmlNames) + " different names");

    open.push_back (name);
    attributes.clear();
    auto count = 0;

    for (;;)
    {
        const auto spaced = skipSpace();
        const auto closed = at (0) == '/' && at (1) == '>';

        if (closed || at (0) == '>')
        {
            position += closed ? 2 : 1;

            if (const auto told = handler.startElement (*name, attributes, (int) open.size()); told.failed())
                return failWith (told);

            return closed ? closeElement() : Step::done;
        }

        if (! spaced || ! isNameStart (at (0)))
            return fail ("it holds a malformed tag");

        const auto* attributeName = findName (readName(), (size_t) count + 1);
        skipSpace();

        if (at (0) != '=')
            return fail ("it holds a malformed attribute");

        ++position;
        skipSpace();

        if (at (0) != '"')
            return fail ("it holds an attribute value that is not in double quotes");

        ++position;
        const auto valueStart = position;

        if (const auto value = readCharacters ('"'); value.failed())
            return failWith (value);

        if (++count > maxXmlAttributesPerElement)
            return fail ("it holds an element with more than " + juce::String (maxXmlAttributesPerElement) + " attributes");

        if (attributeName == nullptr)
            return fail ("it holds more than " + juce::String (maxXmlNames) + " different names");

        // The first of two: the framework's parser keeps both, and getStringAttribute finds the first.
        const auto isNew = [attributeName] (const XmlAttribute& other) { return other.name.data() != attributeName->data(); };

        if (std::all_of (attributes.begin(), attributes.end(), isNew))
            attributes.push_back ({ *attributeName, std::string_view (buffer).substr (valueStart, position - valueStart) });

        ++position; // the closing quote
    }
}

GuardedXmlReader::Step GuardedXmlReader::readEndTag()
{
    position += 2; // "</"

    if (readName() != *open.back())
        return fail ("it holds an end tag that does not match its element");

    skipSpace();

    if (at (0) != '>')
        return fail ("it holds a malformed tag");

    ++position;
    return closeElement();
}

GuardedXmlReader::Step GuardedXmlReader::closeElement()
{
    open.pop_back();

    if (open.empty())
        stage = Stage::after;

    if (const auto told = handler.endElement(); told.failed())
        return failWith (told);

    return Step::done;
}

const juce::Identifier& XmlTreeBuilder::findIdentifier (std::string_view name)
{
    if (const auto known = identifiers.find (name.data()); known != identifiers.end())
        return known->second;

    return identifiers.emplace (name.data(), findPooledName (name)).first->second;
}

juce::Result XmlTreeBuilder::startElement (std::string_view name, const std::vector<XmlAttribute>& attributes, int)
{
    auto element = std::make_unique<juce::XmlElement> (findIdentifier (name));

    for (const auto& attribute : attributes)
        element->setAttribute (findIdentifier (attribute.name), decodeXmlValue (attribute.value));

    open.push_back ({ std::move (element), {} });
    return juce::Result::ok();
}

juce::Result XmlTreeBuilder::endElement()
{
    auto closed = std::move (open.back());
    open.pop_back();

    for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
        closed.element->prependChildElement (child->release());

    if (open.empty())
        root = std::move (closed.element);
    else
        open.back().children.push_back (std::move (closed.element));

    return juce::Result::ok();
}

// Kept when it is not only white space, as the framework's parser keeps it.
juce::Result XmlTreeBuilder::text (std::string_view written)
{
    if (auto decoded = decodeText (written); decoded.containsNonWhitespaceChars())
        open.back().children.emplace_back (juce::XmlElement::createTextElement (decoded));

    return juce::Result::ok();
}

juce::String decodeXmlValue (std::string_view value)
{
    if (value.find ('&') == std::string_view::npos)
        return juce::String::fromUTF8 (value.data(), (int) value.size());

    constexpr std::pair<std::string_view, char> named[]{ { "&quot;", '"' }, { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&apos;", '\'' } };
    juce::String decoded;
    // Each reference is longer than the UTF-8 form of its character ("&lt;" takes four bytes for
    // one), so the written size is room enough for the decoded text.
    decoded.preallocateBytes (value.size());

    while (! value.empty())
    {
        const auto next = value.find ('&');
        // When no '&' is left, next is npos and min() turns it into the rest of the value.
        decoded += juce::String::fromUTF8 (value.data(), (int) std::min (next, value.size()));

        if (next == std::string_view::npos)
            break;

        value.remove_prefix (next);
        const auto length = getReferenceLength (value);

        // Anything but a whole reference is kept as it stands, so any text decodes.
        if (length == 0)
        {
            decoded += "&";
            // Just the '&' is dropped, so what follows is searched again: "&&lt;" becomes "&<".
            value.remove_prefix (1);
            continue;
        }

        if (value[1] == '#')
        {
            juce::juce_wchar character = 0;

            // The length less the three characters "&#" and ';' is the number of digits: "&#65;"
            // has length 5, which leaves "65". getReferenceLength() has already bounded the
            // number, so the sum can't overflow.
            for (const auto digit : value.substr (2, length - 3))
                character = character * 10 + (juce::juce_wchar) (digit - '0');

            decoded += juce::String::charToString (character);
        }
        else
        {
            for (const auto& [reference, character] : named)
                if (value.substr (0, reference.size()) == reference)
                    decoded += juce::String::charToString ((juce::juce_wchar) character);
        }

        // Decoded characters go to the output and are not read again, so "&amp;lt;" becomes "&lt;"
        // and not "<".
        value.remove_prefix (length);
    }

    return decoded;
}

GuardedXml parseGuardedXml (std::string_view text, int maxDepth)
{
    XmlTreeBuilder tree;
    GuardedXmlReader reader (tree, maxDepth);

    if (const auto read = reader.read (text, true); read.failed())
        return { nullptr, read };

    return { tree.takeRoot(), juce::Result::ok() };
}

}
