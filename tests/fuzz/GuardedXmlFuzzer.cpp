// SPDX-License-Identifier: ISC
// Reads the input with the host library's guarded XML reader. What it lets through, the
// framework's own parser must read (it is safe on such text) into the same tree: the same
// elements, texts and attribute values, where the guard keeps the first of two attributes of
// one name and the framework both. The reader must also come to the same answer, and the same
// tree, when it is given the input in pieces: pieces of lengths drawn from the input's own hash
// (some empty, many of one byte), pieces cut just after each byte that starts a tag, a
// reference, a declaration or a character of several bytes, and pieces of one byte each; the
// last bytes marked as the end, or followed by an empty piece that is. Any difference traps.
#include "FuzzSupport.h"
#include <velmora_host/velmora_host.h>

#include <string_view>
#include <vector>

using velmora::fuzzing::require;

namespace
{
// The depth of a catalog, the deepest reader of the library.
constexpr auto maxDepth = 4;

void requireSameTree (const juce::XmlElement& guarded, const juce::XmlElement& framework)
{
    require (guarded.isTextElement() == framework.isTextElement());

    if (guarded.isTextElement())
    {
        require (guarded.getText() == framework.getText());
        return;
    }

    require (guarded.getTagName() == framework.getTagName());

    std::vector<juce::String> firstNames;

    for (int i = 0; i < framework.getNumAttributes(); ++i)
        if (std::find (firstNames.begin(), firstNames.end(), framework.getAttributeName (i)) == firstNames.end())
            firstNames.push_back (framework.getAttributeName (i));

    require (guarded.getNumAttributes() == (int) firstNames.size());

    for (int i = 0; i < guarded.getNumAttributes(); ++i)
    {
        require (guarded.getAttributeName (i) == firstNames[(size_t) i]);
        require (guarded.getAttributeValue (i) == framework.getStringAttribute (firstNames[(size_t) i]));
    }

    require (guarded.getNumChildElements() == framework.getNumChildElements());

    for (auto *a = guarded.getFirstChildElement(), *b = framework.getFirstChildElement(); a != nullptr; a = a->getNextElement(), b = b->getNextElement())
        requireSameTree (*a, *b);
}

// Where one piece ends and the next starts: ascending offsets into the text, its end excluded.
using Cuts = std::vector<size_t>;

// Reads the text in the pieces between the cuts; with emptyLast, the last piece is an empty one
// after all the bytes, as a file's reader gives when it reaches the end.
std::unique_ptr<juce::XmlElement> readInPieces (std::string_view text, const Cuts& cuts, bool emptyLast)
{
    velmora::XmlTreeBuilder tree;
    velmora::GuardedXmlReader reader (tree, maxDepth);
    size_t start = 0;

    for (const auto cut : cuts)
    {
        const auto read = reader.read (text.substr (start, cut - start), false);
        start = cut;

        // A refusal is final: the reader says the same again for whatever comes after it.
        if (read.failed())
        {
            require (reader.read (text.substr (start), true).failed());
            return nullptr;
        }
    }

    auto read = reader.read (text.substr (start), ! emptyLast);

    if (read.wasOk() && emptyLast)
        read = reader.read ({}, true);

    return read.wasOk() ? tree.takeRoot() : nullptr;
}

uint64_t hashOf (std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325;

    for (const auto c : text)
        hash = (hash ^ (uint8_t) c) * 0x100000001b3;

    return hash;
}

// Lengths drawn from the text's hash: a quarter empty, a quarter of one byte, the rest short.
Cuts cutsFromHash (std::string_view text)
{
    auto state = hashOf (text);
    const auto next = [&state]
    {
        // splitmix64
        auto z = (state += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    };

    Cuts cuts;

    for (size_t offset = 0;;)
    {
        const auto draw = next();
        const size_t lengths[] = { 0, 1, 2 + (draw >> 8) % 7, 9 + (draw >> 8) % 56 };
        offset += lengths[draw % 4];

        if (offset >= text.size())
            return cuts;

        cuts.push_back (offset);
    }
}

// Just after each byte that starts something a cut can fall inside: a tag or declaration ('<',
// '?'), an attribute value ('='), a reference ('&', '#'), a character of several bytes.
Cuts cutsInsideEach (std::string_view text)
{
    Cuts cuts;

    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (const auto c = (uint8_t) text[i]; c == '<' || c == '?' || c == '=' || c == '&' || c == '#' || c >= 0xc0)
            cuts.push_back (i + 1);

    return cuts;
}

Cuts oneByteEach (std::string_view text)
{
    Cuts cuts;

    for (size_t i = 1; i < text.size(); ++i)
        cuts.push_back (i);

    return cuts;
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto guarded = velmora::parseGuardedXml (text, maxDepth);

    require ((guarded.root == nullptr) == guarded.result.failed());
    require (guarded.result.wasOk() || guarded.result.getErrorMessage().isNotEmpty());

    // One byte at a time costs a search of the open tag for each byte: only for short inputs.
    constexpr size_t longestReadByteByByte = 1024;

    for (const auto& cuts : { cutsFromHash (text), cutsInsideEach (text), size <= longestReadByteByByte ? oneByteEach (text) : Cuts() })
    {
        for (const auto emptyLast : { false, true })
        {
            const auto inPieces = readInPieces (text, cuts, emptyLast);
            require ((inPieces == nullptr) == (guarded.root == nullptr));

            if (inPieces != nullptr)
                requireSameTree (*inPieces, *guarded.root);
        }
    }

    if (guarded.root == nullptr)
        return 0;

    juce::XmlDocument document (juce::String::fromUTF8 (text.data(), (int) text.size()));
    const auto framework = document.getDocumentElement();
    require (framework != nullptr);
    requireSameTree (*guarded.root, *framework);
    return 0;
}
