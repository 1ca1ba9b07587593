// SPDX-License-Identifier: ISC
#include <algorithm>
#include <cstring>
#include <string_view>

namespace velmora
{
namespace
{
    // findOutcomeNamed searches this table. Unlike the switches below, nothing makes the compiler
    // notice an outcome that is left out: it would still have a name, but that name could not be
    // read back.
    constexpr ScanOutcome allOutcomes[]{ ScanOutcome::scanned, ScanOutcome::failedToLoad, ScanOutcome::unsupported, ScanOutcome::invalidPath,
                                         ScanOutcome::crashed, ScanOutcome::timedOut, ScanOutcome::outputFailed, ScanOutcome::badOutput };

    // Both platform branches fall through to the number when they find no name, so the result is
    // never empty: 11 on Linux gives "SIGSEGV", and a number without a name, say 200, gives
    // "signal 200".
    juce::String getSignalName (int signalNumber)
    {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
        // glibc gives the abbreviation without its prefix ("SEGV" for SIGSEGV) and null for a
        // number it does not know, hence the added "SIG" and the test.
        if (const auto* abbreviation = ::sigabbrev_np (signalNumber))
            return juce::String ("SIG") + abbreviation;
#elif JUCE_LINUX || JUCE_BSD || JUCE_MAC
        constexpr std::pair<int, const char*> names[]{
            { SIGSEGV, "SIGSEGV" }, { SIGABRT, "SIGABRT" }, { SIGBUS, "SIGBUS" }, { SIGFPE, "SIGFPE" }, { SIGILL, "SIGILL" }, { SIGTRAP, "SIGTRAP" }, { SIGSYS, "SIGSYS" }, { SIGKILL, "SIGKILL" }, { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" }, { SIGQUIT, "SIGQUIT" }, { SIGHUP, "SIGHUP" }, { SIGPIPE, "SIGPIPE" }, { SIGALRM, "SIGALRM" }, { SIGXCPU, "SIGXCPU" }, { SIGXFSZ, "SIGXFSZ" }
        };

        for (const auto& [number, name] : names)
            if (number == signalNumber)
                return name;
#endif

        return "signal " + juce::String (signalNumber);
    }

    // A reason of the run itself, which names no file it consulted.
    ScanReason reasonOf (const char* code, const juce::String& text)
    {
        return { code, text, {} };
    }

    // The view borrows the block's memory and has no terminator: it must not outlive the run it
    // came from, nor be passed on as a C string.
    std::string_view bytesOf (const juce::MemoryBlock& block)
    {
        return { static_cast<const char*> (block.getData()), block.getSize() };
    }

    bool startsWith (std::string_view text, std::string_view start)
    {
        // substr clamps the count, so a text shorter than start compares unequal instead of
        // reading past its end.
        return text.substr (0, start.size()) == start;
    }

    bool endsWith (std::string_view text, std::string_view end)
    {
        // The size test has to come first: the sizes are unsigned, so the subtraction would wrap
        // for a shorter text and substr would throw.
        return text.size() >= end.size() && text.substr (text.size() - end.size()) == end;
    }

    // Exactly the line and its status; a line that is followed by more on it (the invalid path's)
    // only starts with the contract's text.
    bool isReport (const ChildProcessResult& run, std::string_view output, const ReportLine& line, bool followed = false)
    {
        // The added 1 is the final newline. For a line "abc", the output must be the four bytes
        // "abc\n"; "abc\n\n" and "xabc\n" both fail. With followed set, "abc /some/path\n" passes
        // too, and so does "abc\n" with nothing after the text.
        const auto matches = followed ? startsWith (output, line.text) : output.size() == std::strlen (line.text) + 1 && startsWith (output, line.text);
        return run.exitStatus == line.exitStatus && matches && endsWith (output, "\n");
    }

    // A type a host can neither list nor load without these.
    bool isUsable (const juce::PluginDescription& type)
    {
        return type.name.isNotEmpty() && type.pluginFormatName.isNotEmpty() && type.fileOrIdentifier.isNotEmpty();
    }

    // The scanner writes its document in printable ASCII, every other character as a reference.
    bool isPlainText (std::string_view text)
    {
        // Tab is refused along with the other controls. Bytes from 0x80 up fail whether char is
        // signed (they are negative) or unsigned (they are above 0x7e).
        return std::all_of (text.begin(), text.end(), [] (char c)
                            { return (c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n'; });
    }

    // An empty types list is the only mark of a refusal, and classifyExit decides by it. Every
    // path that returns no types must therefore fill in problem, or the report would be bad output
    // with no reason.
    struct ReadDocument
    {
        std::vector<juce::PluginDescription> types; // none when the document was refused
        ScanReason problem;
    };

    ReadDocument refused (const char* code, const juce::String& text)
    {
        return { {}, reasonOf (code, text) };
    }

    // What is wrong with output that is not the document as the scanner writes it.
    ReadDocument describeMisshapenDocument (std::string_view output, const std::string& rootEnd, const std::string& ending)
    {
        // The tests below run from the most specific to the least, and each relies on the earlier
        // ones having returned. Changing their order changes which reason a given output gets.
        const auto declaration = output.find ("<?xml ");
        const auto lastRootEnd = output.rfind (rootEnd);
        // JUCE writes an element without children self-closed, so such a document has no closing
        // root tag. Unless it is looked for first, the cut test would take it for a document that
        // stopped part-way.
        const auto emptyRoot = "<" + std::string (documentNames::root) + "/>";

        if (output.empty())
            return refused ("no-output", "the scanner ended as if it had scanned the plug-in, but wrote nothing");

        if (declaration == 0 && output.find (emptyRoot) != std::string_view::npos)
            return refused ("malformed-output", "the scanner's document lists no plug-in type");

        // The document up to a point, and nothing after it: cut off before its last bytes.
        const auto cut = declaration == 0
                         && (lastRootEnd == std::string_view::npos
                             || (output.find (rootEnd) == lastRootEnd && startsWith (ending, output.substr (lastRootEnd))));

        // With R as the root's name, ending is "</R>\r\n\n". An output that stops at "</R" holds
        // no whole closing tag, and one that stops at "</R>\r\n" has a tail that is a beginning of
        // ending: both are cut. One that goes on with "</R>\r\n\nhello", or holds "</R>" twice, is
        // not.
        if (cut)
            return refused ("cut-output", "the scanner's document stops part-way: the scanner was cut off, or its output was closed");

        // What gets here has a declaration that is not at the very start, or something other than
        // the expected line ends after the closing root tag, or that tag more than once.
        if (declaration != std::string_view::npos)
            return refused ("text-around-document", "the scanner's document has other text before or after it: something in the plug-in wrote to the scanner's output");

        return refused ("malformed-output", "the scanner ended as if it had scanned the plug-in, but its output is not a result document");
    }

    // The framework names each type's file by the path as a juce::File spells it: a leading ~
    // replaced, and //, . and .. collapsed.
    juce::String spellAsTheFrameworkDoes (const juce::String& pluginPath)
    {
        // Other spellings are passed through untouched, because juce::File expects an absolute
        // path. The comparison in readDocument is then with the path exactly as the caller gave
        // it.
        return pluginPath.startsWithChar ('/') || pluginPath.startsWithChar ('~') ? juce::File (pluginPath).getFullPathName() : pluginPath;
    }

    // The document as the scanner writes it: JUCE's XML text in printable ASCII with CR LF line
    // ends, the declaration first, then one "\n". Each type names the path scanned: a plug-in
    // that forges a document cannot plant types for another one.
    ReadDocument readDocument (std::string_view output, const juce::String& pluginPath)
    {
        // The first closing root tag must also be the one that ends the output, which rules out a
        // second document in front. With "</R>\r\n\n" (7 bytes) ending an output of 107 bytes, the
        // first "</R>" has to be at 100. endsWith is evaluated first, so the subtraction cannot
        // wrap.
        const auto rootEnd = "</" + std::string (documentNames::root) + ">";
        const auto ending = rootEnd + "\r\n\n";
        const auto endsAsWritten = endsWith (output, ending) && output.find (rootEnd) == output.size() - ending.size();

        if (! endsAsWritten || ! startsWith (output, "<?xml "))
            return describeMisshapenDocument (output, rootEnd, ending);

        // This looks at the raw bytes, before parsing turns character references into the
        // characters they stand for. A plug-in name with an accent passes, since it arrives here
        // as a reference.
        if (! isPlainText (output))
            return refused ("malformed-output", "the scanner's document holds characters that the scanner never writes");

        // SCAN_RESULT > PLUGIN
        constexpr auto documentDepth = 2;
        const auto parsed = parseGuardedXml (output, documentDepth);

        // This has to stay ahead of the first use of parsed.root, which is dereferenced below
        // without a test of its own.
        if (parsed.result.failed())
            return refused ("malformed-output", "the scanner's document is not well-formed: " + parsed.result.getErrorMessage());

        // The scanner writes no text, only white space between its elements: a type's only
        // children (its depth allows no element) would be text.
        const auto holdsText = [] (const juce::XmlElement& root)
        {
            // JUCE keeps a run of text as an XmlElement too, so a type with any first child at all
            // is enough to refuse the document, whether that child is text or an element.
            for (const auto* child : root.getChildIterator())
                if (child->isTextElement() || child->getFirstChildElement() != nullptr)
                    return true;

            return false;
        };

        if (! parsed.root->hasTagName (documentNames::root) || holdsText (*parsed.root))
            return refused ("malformed-output", "the scanner's output is not a result document");

        ReadDocument result;

        // It is all or nothing: one bad type refuses the whole document, and the types already
        // gathered are dropped with result.
        for (const auto* element : parsed.root->getChildIterator())
        {
            juce::PluginDescription type;

            if (! element->hasTagName (documentNames::plugin) || ! type.loadFromXml (*element) || ! isUsable (type))
                return refused ("malformed-output", "the scanner's document holds a type without a name, format or file");

            // The match is exact, letter case included. For a scan of "/a/./b.vst3" a type must
            // name "/a/b.vst3"; one that names "/a/c.vst3" refuses the document.
            if (type.fileOrIdentifier != spellAsTheFrameworkDoes (pluginPath))
                return refused ("forged-file", "a type in the scanner's document names another file than the one scanned: the plug-in forged its result, which is ignored");

            result.types.push_back (std::move (type));
        }

        // A root with separate opening and closing tags and no type between them passes the shape
        // tests above. Without this check it would come back as an empty list with no problem to
        // explain it.
        if (result.types.empty())
            return refused ("malformed-output", "the scanner's document lists no plug-in type");

        return result;
    }

    // The text brings its own leading space and brackets, " (Segmentation fault)" for SIGSEGV with
    // glibc, and is empty when there is no description, so the caller can append it as it is.
    juce::String describeSignal (int signalNumber)
    {
 #if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
        if (const auto* description = ::sigdescr_np (signalNumber))
            return " (" + juce::String (description) + ")";
 #endif
        return {};
    }

    // Why a run that ended without one of the scanner's reports or its document went wrong.
    ScanReason describeRunProblem (const ChildProcessResult& run)
    {
        using Ending = ChildProcessResult::Ending;

        switch (run.ending)
        {
            case Ending::signalled:
                return reasonOf ("crashed", "the scanner was killed by " + getSignalName (run.signalNumber) + describeSignal (run.signalNumber)
                                            + " while the plug-in's code was loaded or queried: the plug-in itself failed, and hosts keep it off their lists");

            case Ending::timedOut:
                return reasonOf ("timed-out", "the scan was stopped at its time limit, after " + juce::String (run.seconds, 1)
                                              + " s: the plug-in's code stalled, or ran too long, while it was loaded or queried; hosts keep it off their lists");

            case Ending::outputLimitReached:
                // The run does not carry its limit. Its output was gathered up to that limit, so
                // the size held is what the message quotes.
                return reasonOf ("output-too-large", "the scanner wrote more than the " + juce::File::descriptionOfSizeInBytes ((juce::int64) run.output.getSize())
                                                     + " that one scan may write: its output is not read");

            case Ending::couldNotStart:
                // runChildProcess sets ECHILD when the child did start but someone else reaped it.
                // The general message below would wrongly blame the path to the scanner.
                if (run.startError == ECHILD)
                    return reasonOf ("scanner-lost", "the scanner's exit was collected by another part of this program (is SIGCHLD ignored?), so its result is lost");

                return reasonOf ("scanner-not-started", "the scanner could not be started: " + juce::String (std::strerror (run.startError))
                                                        + " (is the path to the velmora program right?)");

            // An exited run comes here from classifyExit when its status and output match nothing
            // known. A stopped one is dropped by scanOutOfProcess before it is classified.
            case Ending::exited:
            case Ending::stopped:
                break;
        }

        return reasonOf ("unexpected-status", "the scanner ended with status " + juce::String (run.exitStatus) + " and output that is none of its reports");
    }

    // A run that did not exit: how it ended is its outcome, whatever it wrote.
    ScanReport classifyEnding (const ChildProcessResult& run)
    {
        using Ending = ChildProcessResult::Ending;
        // Endings that set no outcome in the switch, such as a scanner that could not start, keep
        // the one a new ScanReport has; the reason's code is what tells them apart.
        ScanReport report;

        switch (run.ending)
        {
            case Ending::signalled:
                report.outcome = ScanOutcome::crashed;
                report.signalName = getSignalName (run.signalNumber);
                break;

            case Ending::timedOut:
                report.outcome = ScanOutcome::timedOut;
                break;

            case Ending::couldNotStart:
                report.startError = run.startError;
                break;

            case Ending::outputLimitReached:
            case Ending::exited:
            case Ending::stopped:
                break;
        }

        report.reason = describeRunProblem (run);
        return report;
    }

    // A run that exited: one of the scanner's reports with its status, or its document.
    ScanReport classifyExit (const ChildProcessResult& run, const juce::String& pluginPath)
    {
        const auto output = bytesOf (run.output);
        ScanReport report;

        // This comes before the branch that goes by status alone, which would otherwise claim the
        // report if the two statuses were ever equal. No reason is set here: scanOutOfProcess
        // looks for one afterwards and adds it.
        if (isReport (run, output, reports::failedToLoad))
        {
            report.outcome = ScanOutcome::failedToLoad;
        }
        else if (run.exitStatus == exitStatus::scanned)
        {
            auto read = readDocument (output, pluginPath);
            // The outcome must be settled before the next line moves the types away. A zero status
            // is not enough for scanned: the document has to pass every check in readDocument.
            report.outcome = read.types.empty() ? ScanOutcome::badOutput : ScanOutcome::scanned;
            report.types = std::move (read.types);
            report.reason = read.problem;
        }
        else if (isReport (run, output, reports::unsupportedFormat))
        {
            report.outcome = ScanOutcome::unsupported;
        }
        else if (isReport (run, output, reports::invalidPath, true))
        {
            // The report's line goes on after the contract's text, which is why isReport was told
            // that it is followed.
            report.outcome = ScanOutcome::invalidPath;
            report.reason = reasonOf ("no-plugin-at-path", "there is nothing at this path: the plug-in was moved or removed, or the path is wrong");
        }
        else if (run.exitStatus == exitStatus::outputFailed)
        {
            // Only the status is looked at, because a scanner that could not write its output
            // cannot be expected to have left a whole line there.
            report.outcome = ScanOutcome::outputFailed;
            report.reason = reasonOf ("output-not-written", "the scanner could not write its result: the plug-in closed, took or filled the scanner's standard output");
        }
        else
        {
            report.reason = describeRunProblem (run);
        }

        return report;
    }
}

// Each rule is a switch with no default, so the compiler names every rule a new outcome needs.
const char* getOutcomeName (ScanOutcome outcome)
{
    switch (outcome)
    {
        case ScanOutcome::scanned:      return "scanned";
        case ScanOutcome::failedToLoad: return "failed-to-load";
        case ScanOutcome::unsupported:  return "unsupported";
        case ScanOutcome::invalidPath:  return "invalid-path";
        case ScanOutcome::crashed:      return "crashed";
        case ScanOutcome::timedOut:     return "timed-out";
        case ScanOutcome::outputFailed: return "output-failed";
        case ScanOutcome::badOutput:    return "bad-output";
    }

    // Reached only by a value that is none of the enumerators, for example one cast from an
    // integer.
    return "bad-output";
}

// The match is exact: "timed-out" gives timedOut, while "Timed-Out" and an empty name give
// nothing. The first match wins, so two outcomes must not share a name.
std::optional<ScanOutcome> findOutcomeNamed (std::string_view name)
{
    for (const auto outcome : allOutcomes)
        if (name == getOutcomeName (outcome))
            return outcome;

    return {};
}

// These are the two outcomes for which OutOfProcessScanner returns false, so that the list
// blacklists the file. The two have to stay in step.
bool isBlacklisted (ScanOutcome outcome)
{
    switch (outcome)
    {
        case ScanOutcome::crashed:
        case ScanOutcome::timedOut:
            return true;

        case ScanOutcome::scanned:
        case ScanOutcome::failedToLoad:
        case ScanOutcome::unsupported:
        case ScanOutcome::invalidPath:
        case ScanOutcome::outputFailed:
        case ScanOutcome::badOutput:
            return false;
    }

    return false;
}

// Not the opposite of isBlacklisted: crashed and timedOut are true in both, so being blacklisted
// does not rule out another try on request. The other four true here are failures that do not
// blacklist.
bool isRetriedWhenAsked (ScanOutcome outcome)
{
    switch (outcome)
    {
        case ScanOutcome::scanned:
        case ScanOutcome::unsupported:
            return false;

        case ScanOutcome::failedToLoad:
        case ScanOutcome::invalidPath:
        case ScanOutcome::crashed:
        case ScanOutcome::timedOut:
        case ScanOutcome::outputFailed:
        case ScanOutcome::badOutput:
            return true;
    }

    // An unknown value is retried but, by isBlacklisted, not blacklisted.
    return true;
}

ScanReport classifyScannerRun (const ChildProcessResult& run, const juce::String& pluginPath)
{
    // Output counts only when the scanner exited by itself. A scanner that wrote a complete
    // document and then died of a signal is still reported as crashed, with no types.
    auto report = run.ending == ChildProcessResult::Ending::exited ? classifyExit (run, pluginPath) : classifyEnding (run);
    // Set here once for both branches, since neither classifyExit nor classifyEnding fills in the
    // time.
    report.seconds = run.seconds;
    return report;
}

}
