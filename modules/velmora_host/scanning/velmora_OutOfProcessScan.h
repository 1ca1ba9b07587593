// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

struct ScanSettings
{
    juce::File scanner; // the velmora executable
    juce::RelativeTime timeLimit = juce::RelativeTime::seconds (30.0);
    // A scan's output is held whole and parsed: this bounds the memory of one scan at a small
    // multiple of it. About 8,000 types; real bundles hold at most a few hundred.
    size_t outputLimit = (size_t) 4 * 1024 * 1024;
};

/** How much of what the scanner writes on standard error a report keeps: its last 4 KiB, where a
    plug-in's own words on why it failed are. */
inline constexpr size_t scannerStandardErrorKept = 4096;

/** The end of a scanner's standard error as text: valid UTF-8 kept, every other byte and every
    control character but newline and tab written as \xNN, and, when the start was cut off,
    starting on a character boundary. */
juce::String describeStandardError (const StandardErrorTail&);

/** Runs the scanner once for the path and classifies what happened. std::nullopt only when
    shouldStop() became true before the report was made (a run killed means nothing).
    Every report but a scanned one carries the end of what the scanner wrote on standard error;
    one that failed to load, why (findWhyNotLoaded). One scanned from the bundle's module-
    information files, whose module never loaded, carries as its warning why that module would
    not load here (findWhyModuleWouldNotLoad, in what is left of the time limit), if it would
    not. Thread-safe. */
std::optional<ScanReport> scanOutOfProcess (const ScanSettings& settings,
                                            const juce::String& pluginPath,
                                            const std::function<bool()>& shouldStop = {});

}
