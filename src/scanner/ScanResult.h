// SPDX-License-Identifier: ISC
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora
{
/** The scan result document: a "SCAN_RESULT" root holding one "PLUGIN" element per description,
    in order, as text in the framework's default XML format (CR LF line ends, attributes wrapped
    at 60 columns, everything outside printable ASCII escaped).
*/
juce::String createScanResultText (const juce::OwnedArray<juce::PluginDescription>& descriptions);
}
