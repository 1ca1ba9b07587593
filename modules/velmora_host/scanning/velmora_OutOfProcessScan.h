#pragma once

namespace velmora
{

struct ScanSettings
{
    juce::File scanner; // the velmora executable
    juce::RelativeTime timeLimit = juce::RelativeTime::seconds (30.0);
    size_t outputLimit = (size_t) 64 * 1024 * 1024; // a flood is bad-output, not out-of-memory
};

/** Runs the scanner once for the path and classifies what happened. std::nullopt only when
    shouldStop() became true before the run ended (the run was killed and means nothing).
    Thread-safe. */
std::optional<ScanReport> scanOutOfProcess (const ScanSettings& settings,
                                            const juce::String& pluginPath,
                                            const std::function<bool()>& shouldStop = {});

}
