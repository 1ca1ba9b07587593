// SPDX-License-Identifier: ISC
// Builds one to eight plug-in descriptions from the input, with any text and any numbers in
// every field, and reads the document back with libxml2. Any property that fails traps.
#include "FuzzSupport.h"
#include "ScanResult.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using velmora::fuzzing::require;

namespace
{
using CodePoints = std::vector<uint32_t>;

// Mostly ASCII, where the escapes are, and otherwise any code point up to U+10FFFF, surrogates
// included. A 0 ends the string, as it ends every juce::String.
juce::String consumeText (FuzzedDataProvider& input)
{
    std::vector<juce::juce_wchar> characters;

    for (auto length = input.ConsumeIntegralInRange<int> (0, 24); --length >= 0;)
    {
        const auto kind = input.ConsumeIntegral<uint8_t>();
        characters.push_back (kind < 0xc0 ? (juce::juce_wchar) (kind & 0x7f)
                                          : input.ConsumeIntegralInRange<juce::juce_wchar> (0, 0x10ffff));
    }

    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

juce::PluginDescription consumeDescription (FuzzedDataProvider& input)
{
    juce::PluginDescription d;
    d.name = consumeText (input);
    d.descriptiveName = input.ConsumeBool() ? d.name : consumeText (input);
    d.pluginFormatName = consumeText (input);
    d.category = consumeText (input);
    d.manufacturerName = consumeText (input);
    d.version = consumeText (input);
    d.fileOrIdentifier = consumeText (input);
    d.uniqueId = input.ConsumeIntegral<int>();
    d.deprecatedUid = input.ConsumeIntegral<int>();
    d.numInputChannels = input.ConsumeIntegral<int>();
    d.numOutputChannels = input.ConsumeIntegral<int>();
    d.lastFileModTime = juce::Time (input.ConsumeIntegral<juce::int64>());
    d.lastInfoUpdateTime = juce::Time (input.ConsumeIntegral<juce::int64>());
    d.isInstrument = input.ConsumeBool();
    d.hasSharedContainer = input.ConsumeBool();
    d.hasARAExtension = input.ConsumeBool();
    return d;
}

// What went into a text field is what the juce::String holds, read back one character at a
// time. It keeps UTF-8 and ends at the first 0; a surrogate code point is kept in its three-byte
// form and reads back as the same code point, so nothing else is dropped or changed.
CodePoints codePointsOf (const juce::String& text)
{
    CodePoints result;

    for (auto t = text.getCharPointer(); ! t.isEmpty();)
        result.push_back ((uint32_t) t.getAndAdvance());

    return result;
}

CodePoints codePointsOf (const char* ascii)
{
    return CodePoints (ascii, ascii + std::strlen (ascii));
}

template <typename Number>
CodePoints formatted (const char* format, Number number)
{
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), format, number);
    return codePointsOf (buffer);
}

CodePoints flag (bool value)
{
    return codePointsOf (value ? "1" : "0");
}

struct Attribute
{
    std::string name;
    CodePoints value;
};

// The attributes of one PLUGIN element in the framework's order: descriptiveName only when it
// differs from name, the ids in lower-case hex of their unsigned value, the times in hex of
// their milliseconds, the channel counts in decimal and the flags as 1 or 0.
std::vector<Attribute> expectedAttributes (const juce::PluginDescription& d)
{
    std::vector<Attribute> attributes{ { "name", codePointsOf (d.name) } };

    if (codePointsOf (d.descriptiveName) != codePointsOf (d.name))
        attributes.push_back ({ "descriptiveName", codePointsOf (d.descriptiveName) });

    attributes.push_back ({ "format", codePointsOf (d.pluginFormatName) });
    attributes.push_back ({ "category", codePointsOf (d.category) });
    attributes.push_back ({ "manufacturer", codePointsOf (d.manufacturerName) });
    attributes.push_back ({ "version", codePointsOf (d.version) });
    attributes.push_back ({ "file", codePointsOf (d.fileOrIdentifier) });
    attributes.push_back ({ "uniqueId", formatted ("%x", (unsigned int) d.uniqueId) });
    attributes.push_back ({ "isInstrument", flag (d.isInstrument) });
    attributes.push_back ({ "fileTime", formatted ("%llx", (unsigned long long) d.lastFileModTime.toMilliseconds()) });
    attributes.push_back ({ "infoUpdateTime", formatted ("%llx", (unsigned long long) d.lastInfoUpdateTime.toMilliseconds()) });
    attributes.push_back ({ "numInputs", formatted ("%d", d.numInputChannels) });
    attributes.push_back ({ "numOutputs", formatted ("%d", d.numOutputChannels) });
    attributes.push_back ({ "isShell", flag (d.hasSharedContainer) });
    attributes.push_back ({ "hasARAExtension", flag (d.hasARAExtension) });
    attributes.push_back ({ "uid", formatted ("%x", (unsigned int) d.deprecatedUid) });
    return attributes;
}

// XML 1.0's Char production: a document that holds a reference to anything else, such as
// &#1; or &#55296;, is not well-formed, however it is escaped.
bool isXmlChar (uint32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

std::string utf8Of (const CodePoints& codePoints)
{
    std::string result;

    for (const auto c : codePoints)
    {
        if (c < 0x80)
        {
            result += (char) c;
        }
        else if (c < 0x800)
        {
            result += (char) (0xc0 | c >> 6);
            result += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            result += (char) (0xe0 | c >> 12);
            result += (char) (0x80 | (c >> 6 & 0x3f));
            result += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            result += (char) (0xf0 | c >> 18);
            result += (char) (0x80 | (c >> 12 & 0x3f));
            result += (char) (0x80 | (c >> 6 & 0x3f));
            result += (char) (0x80 | (c & 0x3f));
        }
    }

    return result;
}

bool isNamed (const xmlChar* actual, const char* name)
{
    return std::strcmp (reinterpret_cast<const char*> (actual), name) == 0;
}

std::string valueOf (xmlDoc* doc, const xmlAttr* attribute)
{
    const std::unique_ptr<xmlChar, decltype (xmlFree)> value (xmlNodeListGetString (doc, attribute->children, 1), xmlFree);
    return value == nullptr ? std::string() : std::string (reinterpret_cast<const char*> (value.get()));
}

void requireElementHolds (xmlDoc* doc, const xmlNode* element, const juce::PluginDescription& description)
{
    require (isNamed (element->name, "PLUGIN"));
    require (element->children == nullptr);

    const auto* attribute = element->properties;

    for (const auto& expected : expectedAttributes (description))
    {
        require (attribute != nullptr);
        require (isNamed (attribute->name, expected.name.c_str()));
        require (valueOf (doc, attribute) == utf8Of (expected.value));
        attribute = attribute->next;
    }

    require (attribute == nullptr);
}

const xmlNode* nextElement (const xmlNode* node)
{
    for (; node != nullptr; node = node->next)
    {
        if (node->type == XML_ELEMENT_NODE)
            return node;

        require (node->type == XML_TEXT_NODE && xmlIsBlankNode (node));
    }

    return nullptr;
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    juce::OwnedArray<juce::PluginDescription> descriptions;

    for (auto count = input.ConsumeIntegralInRange<int> (1, 8); --count >= 0;)
        descriptions.add (new juce::PluginDescription (consumeDescription (input)));

    const auto text = velmora::createScanResultText (descriptions);
    const auto* const bytes = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();

    require (std::strlen (bytes) == length);

    for (size_t i = 0; i < length; ++i)
        require ((unsigned char) bytes[i] < 0x80);

    for (const auto* d : descriptions)
        for (const auto& attribute : expectedAttributes (*d))
            for (const auto c : attribute.value)
                if (! isXmlChar (c))
                    return 0;

    const std::unique_ptr<xmlDoc, decltype (&xmlFreeDoc)> document (
        xmlReadMemory (bytes, (int) length, "scan-result.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    require (document != nullptr);
    require (document->encoding != nullptr && isNamed (document->encoding, "UTF-8"));

    const auto* root = xmlDocGetRootElement (document.get());
    require (root != nullptr && isNamed (root->name, "SCAN_RESULT") && root->properties == nullptr);

    auto* element = nextElement (root->children);

    for (const auto* d : descriptions)
    {
        require (element != nullptr);
        requireElementHolds (document.get(), element, *d);
        element = nextElement (element->next);
    }

    require (element == nullptr);
    return 0;
}
