// SPDX-License-Identifier: ISC
#include <unordered_map>

namespace velmora
{
namespace
{
    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    bool isNameStart (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    bool isNameCharacter (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }

    // The length of the well-formed reference at the start of the text, or 0.
    size_t getReferenceLength (std::string_view text)
    {
        for (const std::string_view named : { "&quot;", "&amp;", "&lt;", "&gt;", "&apos;" })
            if (text.substr (0, named.size()) == named)
                return named.size();

        if (text.substr (0, 2) != "&#")
            return 0;

        uint32_t value = 0;
        size_t end = 2;

        for (; end < text.size() && end < 9 && text[end] >= '0' && text[end] <= '9'; ++end)
            value = value * 10 + (uint32_t) (text[end] - '0');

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

    // One pass over the text that checks its shape and builds its elements as it reads them.
    class TreeReader
    {
    public:
        TreeReader (std::string_view textToRead, int depth)
            : text (textToRead), maxDepth ((size_t) depth)
        {
        }

        juce::Result read()
        {
            skipSpace();

            if (startsWith ("<?xml") && (isSpace (at (5)) || at (5) == '?'))
                if (const auto declaration = readDeclaration(); declaration.failed())
                    return declaration;

            skipSpace();

            if (! (at (0) == '<' && isNameStart (at (1))))
                return at (0) == '<' ? describeMarkup() : juce::Result::fail ("it holds no element");

            if (const auto elements = readElements(); elements.failed())
                return elements;

            skipSpace();
            return position == text.size() ? juce::Result::ok() : juce::Result::fail ("it holds more than its root element");
        }

        std::unique_ptr<juce::XmlElement> root;

    private:
        // An element whose end tag has not been read yet. Its children are kept in order and
        // given to it at its end: the framework's elements append only by walking their list.
        struct OpenElement
        {
            std::string_view name;
            std::unique_ptr<juce::XmlElement> element;
            std::vector<std::unique_ptr<juce::XmlElement>> children;
            std::vector<const juce::Identifier*> attributes;
        };

        char at (size_t offset) const { return position + offset < text.size() ? text[position + offset] : '\0'; }
        bool startsWith (std::string_view start) const { return text.substr (position, start.size()) == start; }

        bool skipSpace()
        {
            const auto start = position;

            while (position < text.size() && isSpace (text[position]))
                ++position;

            return position > start;
        }

        std::string_view readName()
        {
            const auto start = position;

            while (position < text.size() && isNameCharacter (text[position]))
                ++position;

            return text.substr (start, position - start);
        }

        // Each name is taken from the framework's pool once per text, and once per thread for
        // the first names a thread meets: the pool has one lock, which threads reading documents
        // side by side (a catalog's workers) would otherwise queue on for every text.
        const juce::Identifier* findIdentifier (std::string_view name)
        {
            if (const auto known = identifiers.find (name); known != identifiers.end())
                return &known->second;

            if (identifiers.size() >= (size_t) maxXmlNames)
                return nullptr;

            return &identifiers.emplace (name, findPooledName (name)).first->second;
        }

        static juce::Identifier findPooledName (std::string_view name)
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

        static juce::Result tooManyNames()
        {
            return juce::Result::fail ("it holds more than " + juce::String (maxXmlNames) + " different names");
        }

        juce::Result describeMarkup() const
        {
            return juce::Result::fail (at (1) == '!' || at (1) == '?' ? "it holds a DTD, comment, CDATA section or processing instruction"
                                                                      : "it holds a malformed tag");
        }

        juce::Result readDeclaration()
        {
            const auto end = text.find ("?>", position);

            if (end == std::string_view::npos)
                return juce::Result::fail ("its declaration is not closed");

            if (text.substr (position + 2, end - position - 2).find_first_of ("<>") != std::string_view::npos)
                return juce::Result::fail ("its declaration is malformed");

            position = end + 2;
            return juce::Result::ok();
        }

        // Reads text up to the next '<' (an attribute value up to its closing quote).
        juce::Result readCharacters (char end)
        {
            while (position < text.size() && text[position] != end)
            {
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
                    continue;
                }

                ++position;
            }

            return position < text.size() ? juce::Result::ok() : juce::Result::fail ("it ends inside an element");
        }

        juce::Result addAttribute (std::string_view name, std::string_view value)
        {
            auto& current = open.back();

            if (current.attributes.size() >= (size_t) maxXmlAttributesPerElement)
                return juce::Result::fail ("it holds an element with more than " + juce::String (maxXmlAttributesPerElement) + " attributes");

            const auto* identifier = findIdentifier (name);

            if (identifier == nullptr)
                return tooManyNames();

            // The first of two: the framework's parser keeps both, and getStringAttribute finds
            // the first.
            if (std::find (current.attributes.begin(), current.attributes.end(), identifier) == current.attributes.end())
                current.element->setAttribute (*identifier, decodeXmlValue (value));

            current.attributes.push_back (identifier);
            return juce::Result::ok();
        }

        // An element written as <A/> ends with its start tag.
        juce::Result readStartTag()
        {
            ++position; // '<'
            const auto name = readName();

            if (open.size() >= maxDepth)
                return juce::Result::fail ("its elements are nested deeper than " + juce::String ((int) maxDepth));

            if (++elementCount > maxXmlElements)
                return juce::Result::fail ("it holds more than " + juce::String (maxXmlElements) + " elements");

            const auto* identifier = findIdentifier (name);

            if (identifier == nullptr)
                return tooManyNames();

            open.push_back ({ name, std::make_unique<juce::XmlElement> (*identifier), {}, {} });

            for (;;)
            {
                const auto spaced = skipSpace();

                if (at (0) == '/' && at (1) == '>')
                {
                    position += 2;
                    closeElement();
                    return juce::Result::ok();
                }

                if (at (0) == '>')
                {
                    ++position;
                    return juce::Result::ok();
                }

                if (! spaced || ! isNameStart (at (0)))
                    return juce::Result::fail ("it holds a malformed tag");

                const auto attributeName = readName();
                skipSpace();

                if (at (0) != '=')
                    return juce::Result::fail ("it holds a malformed attribute");

                ++position;
                skipSpace();

                if (at (0) != '"')
                    return juce::Result::fail ("it holds an attribute value that is not in double quotes");

                ++position;
                const auto valueStart = position;

                if (const auto value = readCharacters ('"'); value.failed())
                    return value;

                if (const auto added = addAttribute (attributeName, text.substr (valueStart, position - valueStart)); added.failed())
                    return added;

                ++position; // the closing quote
            }
        }

        juce::Result readEndTag()
        {
            position += 2; // "</"

            if (readName() != open.back().name)
                return juce::Result::fail ("it holds an end tag that does not match its element");

            skipSpace();

            if (at (0) != '>')
                return juce::Result::fail ("it holds a malformed tag");

            ++position;
            closeElement();
            return juce::Result::ok();
        }

        void closeElement()
        {
            auto closed = std::move (open.back());
            open.pop_back();

            for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
                closed.element->prependChildElement (child->release());

            if (open.empty())
                root = std::move (closed.element);
            else
                open.back().children.push_back (std::move (closed.element));
        }

        juce::Result readElements()
        {
            for (;;)
            {
                auto tag = juce::Result::ok();

                if (at (1) == '/')
                    tag = readEndTag();
                else if (isNameStart (at (1)))
                    tag = readStartTag();
                else
                    return describeMarkup();

                if (tag.failed() || open.empty())
                    return tag;

                const auto textStart = position;

                if (const auto characters = readCharacters ('<'); characters.failed())
                    return characters;

                // Kept when it is not only white space, as the framework's parser keeps it.
                if (auto decoded = decodeText (text.substr (textStart, position - textStart)); decoded.containsNonWhitespaceChars())
                    open.back().children.emplace_back (juce::XmlElement::createTextElement (decoded));
            }
        }

        const std::string_view text;
        const size_t maxDepth;
        int elementCount = 0;
        size_t position = 0;
        std::vector<OpenElement> open;
        std::unordered_map<std::string_view, juce::Identifier> identifiers;
    };
}

juce::String decodeXmlValue (std::string_view value)
{
    if (value.find ('&') == std::string_view::npos)
        return juce::String::fromUTF8 (value.data(), (int) value.size());

    constexpr std::pair<std::string_view, char> named[]{ { "&quot;", '"' }, { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&apos;", '\'' } };
    juce::String decoded;
    decoded.preallocateBytes (value.size());

    while (! value.empty())
    {
        const auto next = value.find ('&');
        decoded += juce::String::fromUTF8 (value.data(), (int) std::min (next, value.size()));

        if (next == std::string_view::npos)
            break;

        value.remove_prefix (next);
        const auto length = getReferenceLength (value);

        // Anything but a whole reference is kept as it stands, so any text decodes.
        if (length == 0)
        {
            decoded += "&";
            value.remove_prefix (1);
            continue;
        }

        if (value[1] == '#')
        {
            juce::juce_wchar character = 0;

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

        value.remove_prefix (length);
    }

    return decoded;
}

GuardedXml parseGuardedXml (std::string_view text, int maxDepth)
{
    if (text.size() > (size_t) std::numeric_limits<int>::max())
        return { nullptr, juce::Result::fail ("it is too large") };

    // The framework's strings take UTF-8 on trust (a cut sequence is read past its end), and
    // end at a NUL.
    if (text.find ('\0') != std::string_view::npos || ! isStrictUtf8 (text.data(), text.size()))
        return { nullptr, juce::Result::fail ("it is not UTF-8 text") };

    TreeReader reader (text, maxDepth);

    if (const auto read = reader.read(); read.failed())
        return { nullptr, read };

    return { std::move (reader.root), juce::Result::ok() };
}

}
