// SPDX-License-Identifier: ISC
#include "ScanResult.h"

#include <velmora_ScannerContract.h>

namespace velmora
{
// Builds an XML tree with one child per description, each handed over to the root, and prints it
// as text.
juce::String createScanResultText (const juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    juce::XmlElement root (documentNames::root);

    for (const auto* description : descriptions)
        root.addChildElement (description->createXml().release());

    return root.toString();
}
}
