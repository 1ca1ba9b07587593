// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** What one run of the scanner came to. */
enum class ScanOutcome
{
    scanned,
    failedToLoad,
    unsupported,
    invalidPath,
    crashed,
    timedOut,
    outputFailed,
    badOutput
};

/** "scanned", "failed-to-load", "unsupported", "invalid-path", "crashed", "timed-out",
    "output-failed", "bad-output" */
const char* getOutcomeName (ScanOutcome);
std::optional<ScanOutcome> findOutcomeNamed (std::string_view name);

/** Crashed and timed out: a host keeps these off its list (the framework's blacklist), as its
    own crash handling would. */
bool isBlacklisted (ScanOutcome);

/** Every outcome but scanned and unsupported: what a scan of unchanged files may change, so a
    catalog scans them again when asked to retry failed bundles. */
bool isRetriedWhenAsked (ScanOutcome);

/** Why a scan did not succeed: a short code that stays the same from release to release (the
    README lists them) and a sentence a person can act on. Empty for scanned and unsupported. */
struct ScanReason
{
    ScanReason() = default;
    ScanReason (juce::String codeToUse, juce::String textToUse, std::vector<juce::String> consultedPaths = {})
        : code (std::move (codeToUse)), text (std::move (textToUse)), consulted (std::move (consultedPaths))
    {
    }

    juce::String code;
    juce::String text;

    /** For a reason found in the module's dependencies (missing-library, missing-symbol-version,
        missing-symbol, library-damaged): the absolute paths of what the search read or looked
        in (the loader cache, every folder searched, every library file read), whose change may
        change the reason. Empty for every other reason. */
    std::vector<juce::String> consulted;

    bool operator== (const ScanReason& other) const { return code == other.code && text == other.text; }
};

struct ScanReport
{
    ScanOutcome outcome = ScanOutcome::badOutput;
    std::vector<juce::PluginDescription> types; // filled only when scanned (at least one)
    juce::String signalName;                    // only when crashed: "SIGSEGV", "SIGABRT", ...
    double seconds = 0.0;
    int startError = 0;                         // errno when the scanner could not be started
    ScanReason reason;                          // every outcome but scanned and unsupported

    /** Only when scanned from module-information files without the module being loaded: why
        the module would not load here, with the reasons' codes for the module (module-missing,
        module-renamed, ...) and its dependencies (missing-library, ...); empty when it would, or
        when the module was loaded to scan it. */
    ScanReason warning;

    /** For a scan that did not succeed: the last 4 KiB that the scanner (the plug-in, mostly)
        wrote on standard error, as text: invalid UTF-8 and control characters other than
        newline and tab written as \xNN, cut on a character boundary. Empty when scanned. */
    juce::String standardError;
};

/** Exactly one outcome for a finished run of the scanner:
    exited 0 + stdout == a well-formed document + "\n" (root SCAN_RESULT, only PLUGIN children, each
    read by juce::PluginDescription::loadFromXml with pluginPath as its file, at least one)
                                                                  -> scanned
    the status and exactly the line + "\n" of reports::failedToLoad -> failedToLoad
    ... of reports::unsupportedFormat                             -> unsupported
    the status of reports::invalidPath, its line + the path + "\n" -> invalidPath
    signalled                                                     -> crashed (signal name)
    timedOut                                                      -> timedOut
    exited 74 (exitStatus::outputFailed)                          -> outputFailed
    anything else (empty stdout with 0, a cut document, an unknown status, output limit reached,
    could not start)                                              -> badOutput
    Not for `stopped` runs (the caller drops those). Pure: unit-testable with made-up results.
    Every outcome but scanned, unsupported and failedToLoad gets its reason here; why a plug-in
    failed to load is found from its files by findWhyNotLoaded. */
ScanReport classifyScannerRun (const ChildProcessResult& run, const juce::String& pluginPath);

}
