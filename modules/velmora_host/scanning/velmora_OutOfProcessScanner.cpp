// SPDX-License-Identifier: ISC
namespace velmora
{
namespace
{
    bool isReadByScanner (const juce::AudioPluginFormat& format)
    {
#if JUCE_PLUGINHOST_VST3
        return format.getName() == juce::VST3PluginFormat::getFormatName();
#else
        return false;
#endif
    }
}

OutOfProcessScanner::OutOfProcessScanner (ScanSettings settingsToUse)
    : settings (std::move (settingsToUse))
{
}

bool OutOfProcessScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    if (! isReadByScanner (format))
    {
        // True even when no type is found, so the list does not blacklist the file.
        format.findAllTypesForFile (result, fileOrIdentifier);
        return true;
    }

    // Runs before the lock is taken, so scans on several threads do not wait for each other.
    const auto report = scanOutOfProcess (settings, fileOrIdentifier, [this]
                                          { return shouldExit(); });

    {
        const std::scoped_lock lock (reportsLock);
        // An abandoned scan is stored as well, replacing this thread's earlier report with
        // nothing.
        lastReports[std::this_thread::get_id()] = report;
    }

    // A stopped scan says nothing about the plug-in, so it must not be reported as a failure.
    if (! report.has_value())
        return true;

    for (const auto& type : report->types)
        result.add (new juce::PluginDescription (type));

    // A file that merely failed to load gives true with no types; crashed and timedOut give false.
    return ! isBlacklisted (report->outcome);
}

std::optional<ScanReport> OutOfProcessScanner::getLastReport() const
{
    const std::scoped_lock lock (reportsLock);
    const auto found = lastReports.find (std::this_thread::get_id());
    return found != lastReports.end() ? found->second : std::nullopt;
}

}
