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
    const auto flag = [] (bool value) { return juce::String (value ? "1" : "0"); };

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
}
