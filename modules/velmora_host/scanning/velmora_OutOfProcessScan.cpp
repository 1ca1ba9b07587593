namespace velmora
{

std::optional<ScanReport> scanOutOfProcess (const ScanSettings& settings,
                                            const juce::String& pluginPath,
                                            const std::function<bool()>& shouldStop)
{
    const auto run = runChildProcess ({ settings.scanner.getFullPathName(), pluginPath },
                                      settings.timeLimit,
                                      settings.outputLimit,
                                      shouldStop);

    if (run.ending == ChildProcessResult::Ending::stopped)
        return {};

    return classifyScannerRun (run);
}

}
