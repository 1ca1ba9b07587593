// SPDX-License-Identifier: ISC
// Reads the input with the host library's guarded XML reader. What it lets through, the
// framework's own parser must read (it is safe on such text) into the same tree: the same
// elements, texts and attribute values, where the guard keeps the first of two attributes of
// one name and the framework both. Any difference traps.
#include "FuzzSupport.h"
#include <velmora_host/velmora_host.h>

#include <string_view>
#include <vector>

using velmora::fuzzing::require;

namespace
{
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
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The depth of a catalog, the deepest reader of the library.
    constexpr auto maxDepth = 4;
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto guarded = velmora::parseGuardedXml (text, maxDepth);

    require ((guarded.root == nullptr) == guarded.result.failed());
    require (guarded.result.wasOk() || guarded.result.getErrorMessage().isNotEmpty());

    if (guarded.root == nullptr)
        return 0;

    juce::XmlDocument document (juce::String::fromUTF8 (text.data(), (int) text.size()));
    const auto framework = document.getDocumentElement();
    require (framework != nullptr);
    requireSameTree (*guarded.root, *framework);
    return 0;
}
