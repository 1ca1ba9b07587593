#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora
{
class ScannerOutput;

/** The first format in the list that might hold the plug-in at this path, or nullptr. */
juce::AudioPluginFormat* findFormatFor (const juce::OwnedArray<juce::AudioPluginFormat>& formats,
                                        const juce::String& pluginPath);

/** Scans the plug-in at an existing path with the first format that claims it, through a new
    known-plug-in list, and writes the result document or the report line that says why there
    is none. Returns the exit status.
*/
int scanPlugin (const juce::String& pluginPath, ScannerOutput& output);
}
