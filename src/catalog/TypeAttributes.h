// SPDX-License-Identifier: ISC
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora::catalog
{
enum class AttributeKind
{
    text,
    count,
    flag
};

/** Calls visit (name, value, kind) for each attribute of the type's PLUGIN element, in the order
    and spelling of PluginDescription::createXml (flags as "1" or "0"), without making the element:
    the framework's element names its attributes through a string pool that every thread shares. */
template <typename Visit>
void forEachTypeAttribute (const juce::PluginDescription& type, Visit&& visit)
{
    using Kind = AttributeKind;

    // Made once: a type has four flags, and a catalog is written many times in a run.
    static const juce::String yes ("1"), no ("0");
    const auto flag = [] (bool value) -> const juce::String& { return value ? yes : no; };

    visit ("name", type.name, Kind::text);

    if (type.descriptiveName != type.name)
        visit ("descriptiveName", type.descriptiveName, Kind::text);

    visit ("format", type.pluginFormatName, Kind::text);
    visit ("category", type.category, Kind::text);
    visit ("manufacturer", type.manufacturerName, Kind::text);
    visit ("version", type.version, Kind::text);
    visit ("file", type.fileOrIdentifier, Kind::text);
    visit ("uniqueId", juce::String::toHexString (type.uniqueId), Kind::text);
    visit ("isInstrument", flag (type.isInstrument), Kind::flag);
    visit ("fileTime", juce::String::toHexString (type.lastFileModTime.toMilliseconds()), Kind::text);
    visit ("infoUpdateTime", juce::String::toHexString (type.lastInfoUpdateTime.toMilliseconds()), Kind::text);
    visit ("numInputs", juce::String (type.numInputChannels), Kind::count);
    visit ("numOutputs", juce::String (type.numOutputChannels), Kind::count);
    visit ("isShell", flag (type.hasSharedContainer), Kind::flag);
    visit ("hasARAExtension", flag (type.hasARAExtension), Kind::flag);
    visit ("uid", juce::String::toHexString (type.deprecatedUid), Kind::text);
}

/** The type a PLUGIN element describes, read as PluginDescription::loadFromXml reads it, from
    find (name), which gives an attribute's decoded value or nothing: without the element, whose
    attributes the framework would make one by one. The attributes are asked for in the order
    forEachTypeAttribute gives them. */
template <typename Find>
juce::PluginDescription readTypeAttributes (Find&& find)
{
    const auto text = [&find] (const char* name, const juce::String& otherwise = {}) { return find (name).value_or (otherwise); };

    // As XmlElement::getBoolAttribute reads a flag.
    const auto flag = [&find] (const char* name)
    {
        const auto value = find (name);
        const auto first = value ? *value->getCharPointer().findEndOfWhitespace() : (juce::juce_wchar) 0;
        return first == '1' || first == 't' || first == 'y' || first == 'T' || first == 'Y';
    };

    juce::PluginDescription type;
    type.name = text ("name");
    type.descriptiveName = text ("descriptiveName", type.name);
    type.pluginFormatName = text ("format");
    type.category = text ("category");
    type.manufacturerName = text ("manufacturer");
    type.version = text ("version");
    type.fileOrIdentifier = text ("file");
    type.uniqueId = text ("uniqueId", "0").getHexValue32();
    type.isInstrument = flag ("isInstrument");
    type.lastFileModTime = juce::Time (text ("fileTime").getHexValue64());
    type.lastInfoUpdateTime = juce::Time (text ("infoUpdateTime").getHexValue64());
    type.numInputChannels = text ("numInputs").getIntValue();
    type.numOutputChannels = text ("numOutputs").getIntValue();
    type.hasSharedContainer = flag ("isShell");
    type.hasARAExtension = flag ("hasARAExtension");
    type.deprecatedUid = text ("uid").getHexValue32();
    return type;
}
}
