// SPDX-License-Identifier: ISC
namespace velmora
{

std::optional<ScanReport> scanOutOfProcess (const ScanSettings& settings,
                                            const juce::String& pluginPath,
                                            const std::function<bool()>& shouldStop)
{
    const auto& path = pluginPath;
    const auto run = runChildProcess ({ settings.scanner.getFullPathName(), path },
                                      settings.timeLimit,
                                      settings.outputLimit,
                                      shouldStop);

    if (run.ending == ChildProcessResult::Ending::stopped)
        return {};

    auto report = classifyScannerRun (run, path);

    // Looked for only when a scan did not succeed, so scans that do cost nothing more.
    if (report.outcome == ScanOutcome::failedToLoad)
    {
        const auto reason = findWhyNotLoaded (path, settings.timeLimit, shouldStop, settings.scanner);

        if (! reason.has_value())
            return {};

        report.reason = *reason;
    }

    // A module cut short ends the scanner with SIGBUS when it is mapped: that is the file's fault,
    // not the plug-in's code.
    if (report.outcome == ScanOutcome::crashed)
        if (auto damaged = findWhyModuleIsDamaged (path))
            report.reason = *damaged;

    return report;
}

}
