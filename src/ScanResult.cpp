/*
 * Builds one SCAN_RESULT element with a child per description, in array order, returned as text.
 */
#include "ScanResult.h"

namespace velmora
{
juce::String createScanResultText (const juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    juce::XmlElement root ("SCAN_RESULT");

    for (const auto* description : descriptions)
        root.addChildElement (description->createXml().release());

    return root.toString();
}
}
