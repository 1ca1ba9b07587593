// SPDX-License-Identifier: ISC
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <velmora_ScannerContract.h>

namespace velmora
{

/** The first format in the list that might hold the plug-in at this path, or nullptr. */
juce::AudioPluginFormat* findFormatFor (const juce::OwnedArray<juce::AudioPluginFormat>& formats,
                                        const juce::String& pluginPath);

/** What the scanner writes to its one output stream, and the exit status that goes with it. */
struct ScannerResult
{
    juce::String text;
    int exitStatus;
};

/** A report line of the contract, with whatever follows it on its line. */
ScannerResult reportOf (const ReportLine& line, const juce::String& following = {});

/** Scans the plug-in at an existing path with the first format that claims it, through a new
    known-plug-in list: the result document, or the report line that says why there is none. */
ScannerResult scanPlugin (const juce::String& pluginPath);
}
