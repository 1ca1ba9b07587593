#include "CatalogOptions.h"

namespace velmora::catalog
{
namespace
{
    constexpr const char* valueOptions[] = { "--jobs", "--timeout", "--scanner", "--output" };

    bool takesValue (const juce::String& name)
    {
        for (const auto* option : valueOptions)
            if (name == option)
                return true;

        return false;
    }

    std::optional<int> parseJobs (const juce::String& text)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 6)
            return {};

        const auto jobs = text.getIntValue();
        return jobs > 0 ? std::optional<int> (jobs) : std::nullopt;
    }

    std::optional<double> parseSeconds (const juce::String& text)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.') || text == ".")
            return {};

        const auto seconds = text.getDoubleValue();
        return seconds > 0.0 && seconds <= 86400.0 ? std::optional<double> (seconds) : std::nullopt;
    }
}

juce::ArgumentList argumentsFromCommandLine (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return { juce::String::fromUTF8 (argc > 0 ? argv[0] : ""), arguments };
}

ParsedOptions parseCatalogOptions (const juce::ArgumentList& arguments)
{
    CatalogOptions options;
    options.jobs = juce::jmax (1, (int) std::thread::hardware_concurrency());
    options.scanner = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("velmora");

    const auto fail = [] (const juce::String& error)
    { return ParsedOptions{ std::nullopt, error }; };
    auto optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto argument = arguments[i];

        if (optionsEnded || ! argument.isOption())
        {
            options.paths.add (argument.resolveAsFile());
            continue;
        }

        if (argument.text == "--")
        {
            optionsEnded = true;
            continue;
        }

        const auto name = argument.text.upToFirstOccurrenceOf ("=", false, false);

        if (name == "--help" || name == "-h")
        {
            options.help = true;
            continue;
        }

        if (name == "--retry-failed" || name == "--json")
        {
            if (argument.text.containsChar ('='))
                return fail (name + " takes no value");

            (name == "--json" ? options.json : options.retryFailed) = true;
            continue;
        }

        if (! takesValue (name))
            return fail ("unknown option " + argument.text);

        juce::String value;

        if (argument.text.containsChar ('='))
            value = argument.getLongOptionValue();
        else if (i + 1 < arguments.size())
            value = arguments[++i].text;
        else
            return fail (name + " needs a value");

        if (name == "--jobs")
        {
            const auto jobs = parseJobs (value);

            if (! jobs)
                return fail ("--jobs takes a whole number from 1, not '" + value + "'");

            options.jobs = *jobs;
        }
        else if (name == "--timeout")
        {
            const auto seconds = parseSeconds (value);

            if (! seconds)
                return fail ("--timeout takes a number of seconds above 0 and at most 86400, not '" + value + "'");

            options.timeoutSeconds = *seconds;
        }
        else if (value.isEmpty())
        {
            return fail (name + " needs a value");
        }
        else if (name == "--scanner")
        {
            options.scanner = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else
        {
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
    }

    if (! options.help && ! options.scanner.existsAsFile())
        return fail ("no scanner at " + options.scanner.getFullPathName());

    return { options, {} };
}

juce::String getUsageText()
{
    return "usage: velmora-catalog [options] [FOLDER-OR-BUNDLE...]\n"
           "Scans every VST3 bundle in the folders (by default the platform's VST3 folders), each in a\n"
           "scanner process of its own, and prints a table of the outcomes.\n"
           "\n"
           "  --jobs N          scans at once (default: the number of cores)\n"
           "  --timeout SECONDS time limit of one scan (default: 30)\n"
           "  --scanner PATH    the scanner to run (default: velmora beside this command)\n"
           "  --output FILE     the catalog: a known-plug-in list that a JUCE host reads; bundles it\n"
           "                    holds that have not changed are not scanned again\n"
           "  --retry-failed    scan again unchanged bundles that did not scan\n"
           "  --json            one JSON object per bundle per line instead of the table\n"
           "  --help            this text\n"
           "\n"
           "Exit status: 0 every path cataloged, 64 bad usage, 66 a path not found,\n"
           "73 the catalog file could not be written, 74 the report could not be written,\n"
           "130 interrupted.\n";
}
}
