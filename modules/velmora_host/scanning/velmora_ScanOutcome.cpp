#include <algorithm>
#include <cstring>
#include <string_view>

namespace velmora
{
namespace
{
    constexpr std::pair<ScanOutcome, const char*> outcomeNames[]{
        { ScanOutcome::scanned, "scanned" },
        { ScanOutcome::failedToLoad, "failed-to-load" },
        { ScanOutcome::unsupported, "unsupported" },
        { ScanOutcome::invalidPath, "invalid-path" },
        { ScanOutcome::crashed, "crashed" },
        { ScanOutcome::timedOut, "timed-out" },
        { ScanOutcome::outputFailed, "output-failed" },
        { ScanOutcome::badOutput, "bad-output" }
    };

    juce::String getSignalName (int signalNumber)
    {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
        if (const auto* abbreviation = ::sigabbrev_np (signalNumber))
            return juce::String ("SIG") + abbreviation;
#else
        constexpr std::pair<int, const char*> names[]{
            { SIGSEGV, "SIGSEGV" }, { SIGABRT, "SIGABRT" }, { SIGBUS, "SIGBUS" }, { SIGFPE, "SIGFPE" }, { SIGILL, "SIGILL" }, { SIGTRAP, "SIGTRAP" }, { SIGSYS, "SIGSYS" }, { SIGKILL, "SIGKILL" }, { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" }, { SIGQUIT, "SIGQUIT" }, { SIGHUP, "SIGHUP" }, { SIGPIPE, "SIGPIPE" }, { SIGALRM, "SIGALRM" }, { SIGXCPU, "SIGXCPU" }, { SIGXFSZ, "SIGXFSZ" }
        };

        for (const auto& [number, name] : names)
            if (number == signalNumber)
                return name;
#endif

        return "signal " + juce::String (signalNumber);
    }

    std::string_view bytesOf (const juce::MemoryBlock& block)
    {
        return { static_cast<const char*> (block.getData()), block.getSize() };
    }

    bool startsWith (std::string_view text, std::string_view start)
    {
        return text.substr (0, start.size()) == start;
    }

    bool endsWith (std::string_view text, std::string_view end)
    {
        return text.size() >= end.size() && text.substr (text.size() - end.size()) == end;
    }

    bool isReportLine (std::string_view output, const char* line)
    {
        return output.size() == std::strlen (line) + 1 && startsWith (output, line) && endsWith (output, "\n");
    }

    // A type a host can neither list nor load without these.
    bool isUsable (const juce::PluginDescription& type)
    {
        return type.name.isNotEmpty() && type.pluginFormatName.isNotEmpty() && type.fileOrIdentifier.isNotEmpty();
    }

    // The scanner writes its document in printable ASCII, every other character as a reference.
    bool isPlainText (std::string_view text)
    {
        return std::all_of (text.begin(), text.end(), [] (char c)
                            { return (c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n'; });
    }

    // One of the five named references, or a decimal one of a character.
    bool startsWithReference (std::string_view text)
    {
        for (const auto* named : { "&quot;", "&amp;", "&lt;", "&gt;", "&apos;" })
            if (startsWith (text, named))
                return true;

        if (! startsWith (text, "&#"))
            return false;

        uint32_t value = 0;
        size_t end = 2;

        for (; end < text.size() && end < 9 && text[end] >= '0' && text[end] <= '9'; ++end)
            value = value * 10 + (uint32_t) (text[end] - '0');

        const auto isCharacter = value > 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
        return end > 2 && end < text.size() && text[end] == ';' && isCharacter;
    }

    // The framework's parser is not safe on every input: it loops for ever on a processing
    // instruction followed by text inside an element, and reads past the end of its text on
    // some malformed references. The scanner writes none of that: a declaration, then elements
    // with quoted attributes, references only where the XML rules need them, and whitespace
    // between the elements. Nothing else is let through to the parser, and no DTD either, whose
    // entities it would expand.
    bool hasOnlyWhatTheScannerWrites (std::string_view document)
    {
        const auto declarationEnd = document.find ("?>");

        if (! startsWith (document, "<?xml ") || declarationEnd == std::string_view::npos)
            return false;

        const auto elements = document.substr (declarationEnd + 2);

        if (elements.find ("<?") != std::string_view::npos || elements.find ("<!") != std::string_view::npos)
            return false;

        auto insideTag = false, insideValue = false;

        for (size_t i = 0; i < elements.size(); ++i)
        {
            const auto c = elements[i];

            if (insideTag && c == '"')
            {
                insideValue = ! insideValue;
            }
            else if (c == '<' || c == '>')
            {
                if (insideValue || insideTag == (c == '<'))
                    return false;

                insideTag = (c == '<');
            }
            else if ((! insideTag && c != ' ' && c != '\r' && c != '\n') || (insideTag && ! insideValue && c == '\''))
            {
                return false;
            }
            else if (c == '&' && ! startsWithReference (elements.substr (i)))
            {
                return false;
            }
        }

        return ! insideTag;
    }

    // The document as the scanner writes it: JUCE's XML text with CR LF line ends, then one "\n".
    // The parser ignores whatever follows the root element, so that is ruled out here too.
    std::optional<std::vector<juce::PluginDescription>> readDocument (std::string_view output)
    {
        const auto rootEnd = "</" + std::string (documentNames::root) + ">";
        const auto ending = rootEnd + "\r\n\n";
        const auto endsAsWritten = endsWith (output, ending) && output.find (rootEnd) == output.size() - ending.size();

        const auto readable = output.size() <= (size_t) std::numeric_limits<int>::max() && isPlainText (output) && hasOnlyWhatTheScannerWrites (output);

        if (! endsAsWritten || ! readable)
            return {};

        const auto text = juce::String::fromUTF8 (output.data(), (int) output.size());
        const auto xml = juce::XmlDocument::parse (text);

        if (xml == nullptr || ! xml->hasTagName (documentNames::root))
            return {};

        std::vector<juce::PluginDescription> types;

        for (const auto* element : xml->getChildIterator())
        {
            juce::PluginDescription type;

            if (! element->hasTagName (documentNames::plugin) || ! type.loadFromXml (*element) || ! isUsable (type))
                return {};

            types.push_back (std::move (type));
        }

        if (types.empty())
            return {};

        return types;
    }
}

const char* getOutcomeName (ScanOutcome outcome)
{
    for (const auto& [value, name] : outcomeNames)
        if (value == outcome)
            return name;

    return "bad-output";
}

std::optional<ScanOutcome> findOutcomeNamed (const juce::String& name)
{
    for (const auto& [value, outcomeName] : outcomeNames)
        if (name == outcomeName)
            return value;

    return {};
}

ScanReport classifyScannerRun (const ChildProcessResult& run)
{
    using Ending = ChildProcessResult::Ending;

    ScanReport report;
    report.seconds = run.seconds;

    if (run.ending == Ending::signalled)
    {
        report.outcome = ScanOutcome::crashed;
        report.signalName = getSignalName (run.signalNumber);
        return report;
    }

    if (run.ending == Ending::timedOut)
    {
        report.outcome = ScanOutcome::timedOut;
        return report;
    }

    if (run.ending != Ending::exited)
        return report;

    const auto output = bytesOf (run.output);

    if (run.exitStatus == exitStatus::scanned)
    {
        if (isReportLine (output, messages::failedToLoad))
        {
            report.outcome = ScanOutcome::failedToLoad;
        }
        else if (auto types = readDocument (output))
        {
            report.outcome = ScanOutcome::scanned;
            report.types = std::move (*types);
        }
    }
    else if (run.exitStatus == exitStatus::unsupportedFormat)
    {
        if (isReportLine (output, messages::unsupportedFormat))
            report.outcome = ScanOutcome::unsupported;
    }
    else if (run.exitStatus == exitStatus::invalidPath)
    {
        if (startsWith (output, messages::invalidPath) && endsWith (output, "\n"))
            report.outcome = ScanOutcome::invalidPath;
    }
    else if (run.exitStatus == exitStatus::outputFailed)
    {
        report.outcome = ScanOutcome::outputFailed;
    }

    return report;
}

}
