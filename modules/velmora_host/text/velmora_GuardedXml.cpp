// SPDX-License-Identifier: ISC
namespace velmora
{
namespace
{
    // These tests compare ASCII ranges directly, so no byte of a multi-byte UTF-8 character counts
    // as space or as part of a name. They are also false for '\0', which at() gives past the end.
    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    bool isNameStart (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    bool isNameCharacter (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }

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

    // One pass over the text, keeping only the names of the open elements.
    class ShapeReader
    {
    public:
        // The reader keeps views into the caller's text, in open as well, so that buffer must
        // outlive it. It starts at position 0 and is meant for one call of read().
        ShapeReader (std::string_view textToRead, int depth, XmlShapeVisitor* visitorToTell)
            : text (textToRead), maxDepth ((size_t) depth), visitor (visitorToTell)
        {
        }

        juce::String read()
        {
            skipSpace();

            // The character after "<?xml" is tested too, so that "<?xml-stylesheet" is not taken
            // for a declaration but is refused below as a processing instruction.
            if (startsWith ("<?xml") && (isSpace (at (5)) || at (5) == '?'))
                if (auto problem = readDeclaration(); problem.isNotEmpty())
                    return problem;

            skipSpace();

            // readElements() relies on this test: it expects position on a '<' and, on its first
            // pass, a start tag, so that an element is open before an end tag can be read.
            if (! (at (0) == '<' && isNameStart (at (1))))
                return at (0) == '<' ? describeMarkup() : juce::String ("it holds no element");

            if (auto problem = readElements(); problem.isNotEmpty())
                return problem;

            skipSpace();
            return position == text.size() ? juce::String() : juce::String ("it holds more than its root element");
        }

    private:
        // Looking ahead past the end gives '\0'. findXmlShapeProblem() has already refused text
        // with a NUL in it, so here '\0' can only mean the end.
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

        // Expects position on a '<' that opens neither an element nor, inside the root, an end
        // tag. It only chooses the wording; the text is refused either way.
        juce::String describeMarkup() const
        {
            return at (1) == '!' || at (1) == '?' ? "it holds a DTD, comment, CDATA section or processing instruction"
                                                  : "it holds a malformed tag";
        }

        juce::String readDeclaration()
        {
            const auto end = text.find ("?>", position);

            if (end == std::string_view::npos)
                return "its declaration is not closed";

            // The search for "?>" could run on into later markup when the declaration itself is
            // cut, so a '<' or '>' in between refuses it. For "<?xml?>" end is 5 and the part
            // searched is "xml".
            if (text.substr (position + 2, end - position - 2).find_first_of ("<>") != std::string_view::npos)
                return "its declaration is malformed";

            position = end + 2;
            return {};
        }

        // Reads text up to the next '<' (an attribute value up to its closing quote).
        juce::String readCharacters (char end)
        {
            // The end character is tested first, so the raw-character check below never sees it: a
            // '<' ends text but is refused in a value, and a '"' the other way round. On success
            // position rests on the end character, which the caller has to consume.
            while (position < text.size() && text[position] != end)
            {
                const auto c = text[position];

                // The framework writes each of these as a reference, in text as in values.
                if (c == '<' || c == '>' || c == '"')
                    return "it holds a raw '<', '>' or '\"'";

                if (c == '&')
                {
                    const auto length = getReferenceLength (text.substr (position));

                    if (length == 0)
                        return "it holds a reference that is not one of the five named ones or a decimal one of a character";

                    // Steps over the whole reference at once, so its characters are not examined
                    // again.
                    position += length;
                    continue;
                }

                ++position;
            }

            return position < text.size() ? juce::String() : juce::String ("it ends inside an element");
        }

        juce::String readStartTag (bool& selfClosing)
        {
            ++position; // '<'
            // The name is pushed before the depth test, so open.size() is this element's own
            // depth, with the root at 1. With maxDepth 2, the third start tag of "<a><b><c>" is
            // refused before the visitor hears of it.
            open.push_back (readName());

            if (open.size() > maxDepth)
                return "its elements are nested deeper than " + juce::String ((int) maxDepth);

            if (visitor != nullptr)
                visitor->startElement (open.back(), (int) open.size());

            for (;;)
            {
                // White space is optional before '>' and "/>" but required before an attribute, so
                // a="1"b="2" is refused at b.
                const auto spaced = skipSpace();

                if (at (0) == '/' && at (1) == '>')
                {
                    position += 2;
                    // The element is still on open here; readElements() pops it, since there will
                    // be no end tag to do so.
                    selfClosing = true;
                    return {};
                }

                if (at (0) == '>')
                {
                    ++position;
                    selfClosing = false;
                    return {};
                }

                if (! spaced || ! isNameStart (at (0)))
                    return "it holds a malformed tag";

                const auto name = readName();
                skipSpace();

                if (at (0) != '=')
                    return "it holds a malformed attribute";

                ++position;
                skipSpace();

                if (at (0) != '"')
                    return "it holds an attribute value that is not in double quotes";

                ++position;
                const auto valueStart = position;

                if (auto problem = readCharacters ('"'); problem.isNotEmpty())
                    return problem;

                // The value is passed on only after readCharacters() has accepted it, so its
                // references are all well formed, though still undecoded. The view excludes both
                // quotes.
                if (visitor != nullptr)
                    visitor->attribute (name, text.substr (valueStart, position - valueStart));

                ++position; // the closing quote
            }
        }

        juce::String readEndTag()
        {
            position += 2; // "</"

            // open is never empty here, because readElements() returns as soon as the root closes.
            // Comparing with the innermost name is what enforces nesting: "<a><b></a>" fails
            // because b is on top.
            if (readName() != open.back())
                return "it holds an end tag that does not match its element";

            skipSpace();

            if (at (0) != '>')
                return "it holds a malformed tag";

            ++position;
            open.pop_back();
            return {};
        }

        // Each pass reads one tag and then the text up to the next '<'. Nesting lives in the open
        // vector instead of in recursion, so depth costs no call stack. In "<a><b/>x</a>", the
        // first pass opens a, the second opens and pops b and reports "x", and the third closes a
        // and returns.
        juce::String readElements()
        {
            for (;;)
            {
                juce::String problem;

                if (at (1) == '/')
                {
                    problem = readEndTag();
                }
                else if (isNameStart (at (1)))
                {
                    auto selfClosing = false;
                    problem = readStartTag (selfClosing);

                    if (selfClosing)
                        open.pop_back();
                }
                else
                {
                    return describeMarkup();
                }

                // With open empty the root has just closed and problem is empty, which means
                // success. Returning before the text is read leaves whatever follows the root for
                // read() to judge.
                if (problem.isNotEmpty() || open.empty())
                    return problem;

                const auto textStart = position;

                if (auto textProblem = readCharacters ('<'); textProblem.isNotEmpty())
                    return textProblem;

                // This is the run between two neighbouring tags, so "a<b/>c" inside an element
                // reaches the visitor as two separate texts.
                const auto written = text.substr (textStart, position - textStart);

                if (visitor != nullptr && written.find_first_not_of (" \t\r\n") != std::string_view::npos)
                    visitor->text (written);
            }
        }

        const std::string_view text;
        const size_t maxDepth;
        XmlShapeVisitor* const visitor;
        size_t position = 0;
        std::vector<std::string_view> open;
    };
}

juce::String findXmlShapeProblem (std::string_view text, int maxDepth, XmlShapeVisitor* visitor)
{
    // parseGuardedXml() passes the size to the framework as an int, so a larger size must be
    // refused before that cast.
    if (text.size() > (size_t) std::numeric_limits<int>::max())
        return "it is too large";

    // The framework's strings take UTF-8 on trust (a cut sequence is read past its end), and
    // end at a NUL.
    if (text.find ('\0') != std::string_view::npos || ! isStrictUtf8 (text.data(), text.size()))
        return "it is not UTF-8 text";

    return ShapeReader (text, maxDepth, visitor).read();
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
    // This has to come before the XmlDocument is used, since the check is what keeps harmful
    // shapes from the framework's parser. No visitor is needed here.
    if (auto problem = findXmlShapeProblem (text, maxDepth); problem.isNotEmpty())
        return { nullptr, problem };

    juce::XmlDocument document (juce::String::fromUTF8 (text.data(), (int) text.size()));
    auto root = document.getDocumentElement();

    // Passing the shape check does not replace the parse: the parser can still refuse the text,
    // and its own message is then added to the problem.
    if (root == nullptr)
        return { nullptr, "it is not XML (" + document.getLastParseError() + ")" };

    return { std::move (root), {} };
}

}
