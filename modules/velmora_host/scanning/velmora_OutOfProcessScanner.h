// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** A KnownPluginList::CustomScanner that scans every file in its own scanner process:
    list.setCustomScanner (std::make_unique<velmora::OutOfProcessScanner> (settings));
    Crashed and timed-out plug-ins return false from findPluginTypesFor, so the list puts them
    on its blacklist, as the framework's own crash handling would. Polls shouldExit().

    The scanner reads VST3 only: files of any other format are scanned by that format itself,
    in this process, as the list would without a custom scanner. */
class OutOfProcessScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    explicit OutOfProcessScanner (ScanSettings settings);

    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** The report of the most recent findPluginTypesFor made on the calling thread, for hosts
        that want the outcome; nothing before the first, or when that scan was abandoned. */
    std::optional<ScanReport> getLastReport() const;

private:
    const ScanSettings settings;

    mutable std::mutex reportsLock;
    std::map<std::thread::id, std::optional<ScanReport>> lastReports;

    JUCE_DECLARE_NON_COPYABLE (OutOfProcessScanner)
};

}
