// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** What the framework's XML parser is given of text that comes from outside (a scanner's
    output, a catalog file).

    The parser is not safe on every input: it recurses once per nested element and once per
    entity expansion (a deep or self-referring text overflows the stack), loops for ever on a
    processing instruction followed by text inside an element, and reads past the end of its
    text on some malformed references. So only text of the shape that juce::XmlElement writes
    reaches it: strict UTF-8 without NUL; an optional declaration; one root element with its
    children, no deeper than maxDepth (the root is depth 1); tag and attribute names of letters,
    digits, '_', '-', '.' and ':'; attribute values in double quotes; text and values holding
    only the five named references and decimal references of characters, no raw '<' or '>';
    no DTD, comment, CDATA or processing instruction; only white space around the root. */
struct GuardedXml
{
    std::unique_ptr<juce::XmlElement> root;
    juce::String problem; // why the text was refused or could not be parsed; empty with a root
};

/** What the shape check reads, as it reads it: each element's start with its depth (the root is
    1), then each of its attributes with the value as written (references not decoded yet), and
    any text between tags that is not only white space. */
class XmlShapeVisitor
{
public:
    virtual ~XmlShapeVisitor() = default;
    virtual void startElement (std::string_view name, int depth) = 0;
    virtual void attribute (std::string_view name, std::string_view value) = 0;
    virtual void text (std::string_view written) = 0;
};

/** The reason the text does not have that shape, or an empty string when it does. The visitor,
    when given, sees the elements and attributes read before any problem was found. */
juce::String findXmlShapeProblem (std::string_view text, int maxDepth, XmlShapeVisitor* visitor = nullptr);

/** An attribute value with its references decoded: the five named ones and decimal ones of a
    character. Safe on any text: anything else, a cut reference included, is kept as it stands. */
juce::String decodeXmlValue (std::string_view value);

/** Checks the shape, then parses. */
GuardedXml parseGuardedXml (std::string_view text, int maxDepth);

}
