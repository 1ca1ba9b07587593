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

/** An attribute value or text with its references decoded: the five named ones and decimal ones
    of a character. Safe on any text: anything else, a cut reference included, is kept as it
    stands. */
juce::String decodeXmlValue (std::string_view value);

}
