// SPDX-License-Identifier: ISC
// Reads a catalog file as a JUCE host does, through KnownPluginList::recreateFromXml, and prints
// what the list then holds as one JSON object: {"types": [...], "blacklisted": [...]}.
//
//   velmora_catalog_reader CATALOG-FILE

#include <velmora_host/velmora_host.h>

#include <iostream>

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI framework;

    if (argc != 2)
        return 2;

    const auto xml = juce::parseXML (juce::File (juce::String::fromUTF8 (argv[1])));

    if (xml == nullptr)
        return 1;

    juce::KnownPluginList list;
    list.recreateFromXml (*xml);

    juce::Array<juce::var> types;

    for (const auto& type : list.getTypes())
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("file", type.fileOrIdentifier);
        object->setProperty ("name", type.name);
        object->setProperty ("format", type.pluginFormatName);
        object->setProperty ("uid", juce::String::toHexString (type.uniqueId));
        object->setProperty ("isInstrument", type.isInstrument);
        types.add (juce::var (object.release()));
    }

    juce::Array<juce::var> blacklisted;

    for (const auto& file : list.getBlacklistedFiles())
        blacklisted.add (file);

    auto result = std::make_unique<juce::DynamicObject>();
    result->setProperty ("types", types);
    result->setProperty ("blacklisted", blacklisted);
    std::cout << juce::JSON::toString (juce::var (result.release()), true) << std::endl;
    return 0;
}
