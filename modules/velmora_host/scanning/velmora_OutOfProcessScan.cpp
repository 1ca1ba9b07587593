// SPDX-License-Identifier: ISC
namespace velmora
{

juce::String describeStandardError (const StandardErrorTail& tail)
{
    std::string_view bytes (tail.bytes);

    // What is left of a character cut at the start is no character: at most three bytes.
    for (auto i = 0; tail.cut && i < 3 && ! bytes.empty() && ((unsigned char) bytes.front() & 0xc0) == 0x80; ++i)
        bytes.remove_prefix (1);

    std::string text;
    text.reserve (bytes.size());

    for (size_t i = 0; i < bytes.size();)
    {
        const auto byte = (unsigned char) bytes[i];
        auto length = (size_t) (byte < 0x80 ? 1 : (byte & 0xe0) == 0xc0 ? 2 : (byte & 0xf0) == 0xe0 ? 3 : (byte & 0xf8) == 0xf0 ? 4 : 0);
        const auto valid = length == 1 || (length > 1 && length <= bytes.size() - i && isStrictUtf8 (bytes.data() + i, length));

        // C0 controls but newline and tab, DEL, and C1 controls (U+0080 to U+009F).
        const auto control = byte < 0x80 ? (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f
                                         : valid && byte == 0xc2 && (unsigned char) bytes[i + 1] < 0xa0;

        if (! valid)
            length = 1;

        if (! valid || control)
        {
            static constexpr char digits[] = "0123456789abcdef";

            for (size_t j = 0; j < length; ++j)
            {
                const auto escaped = (unsigned char) bytes[i + j];
                text += "\\x";
                text += digits[escaped >> 4];
                text += digits[escaped & 15];
            }
        }
        else
        {
            text.append (bytes.data() + i, length);
        }

        i += length;
    }

    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

namespace
{
    // The framework reads a bundle's types from its module-information files, when the check
    // lets them through, without loading its module; types read so have no channels, and a
    // module loaded to scan it has loaded here.
    bool wasScannedWithoutLoading (const juce::String& pluginPath, const std::vector<juce::PluginDescription>& types)
    {
        const juce::File bundle (pluginPath);

        return bundle.isDirectory()
               && std::all_of (types.begin(), types.end(), [] (const auto& type) { return type.numInputChannels == 0 && type.numOutputChannels == 0; })
               && checkModuleInformationFiles (bundle.getFullPathName().toStdString()).found;
    }
}

std::optional<ScanReport> scanOutOfProcess (const ScanSettings& settings,
                                            const juce::String& pluginPath,
                                            const std::function<bool()>& shouldStop)
{
    const auto& path = pluginPath;
    ChildOptions options;
    options.standardErrorKept = scannerStandardErrorKept;

    const auto run = runChildProcess ({ settings.scanner.getFullPathName(), path },
                                      settings.timeLimit,
                                      settings.outputLimit,
                                      shouldStop,
                                      options);

    if (run.ending == ChildProcessResult::Ending::stopped)
        return {};

    auto report = classifyScannerRun (run, path);

    // What the plug-in said on its way out, mostly: a scan that succeeded needs none of it.
    if (report.outcome != ScanOutcome::scanned)
        report.standardError = describeStandardError (run.standardError);

    // Why it failed to load, from its files and what they name.
    if (report.outcome == ScanOutcome::failedToLoad)
    {
        const auto reason = findWhyNotLoaded (path, settings.timeLimit, shouldStop, settings.scanner);

        if (! reason.has_value())
            return {};

        report.reason = *reason;
    }

    // Its types came from its module-information files: whether its module would load here at
    // all, in what is left of the scan's time.
    if (report.outcome == ScanOutcome::scanned && wasScannedWithoutLoading (path, report.types))
    {
        const auto left = settings.timeLimit - juce::RelativeTime::seconds (run.seconds);
        const auto warning = findWhyModuleWouldNotLoad (path, left, shouldStop, settings.scanner);

        if (! warning.has_value())
            return {};

        report.warning = *warning;
    }

    // A module cut short ends the scanner with SIGBUS when it is mapped: that is the file's fault,
    // not the plug-in's code.
    if (report.outcome == ScanOutcome::crashed)
        if (auto damaged = findWhyModuleIsDamaged (path))
            report.reason = *damaged;

    return report;
}

}
