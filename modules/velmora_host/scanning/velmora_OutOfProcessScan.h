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

/** Runs the scanner once for the path and classifies what happened. std::nullopt only when
    shouldStop() became true before the run ended (the run was killed and means nothing).
    Thread-safe. */
std::optional<ScanReport> scanOutOfProcess (const ScanSettings& settings,
                                            const juce::String& pluginPath,
                                            const std::function<bool()>& shouldStop = {});

}
