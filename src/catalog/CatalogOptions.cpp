// SPDX-License-Identifier: ISC
#include "CatalogOptions.h"

#include "ExecCheck.h"
#include "TerminalText.h"

#include <velmora_host/velmora_host.h>

#include <climits>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::catalog
{
namespace
{
    // The text is checked before it is converted, because getIntValue reports no errors. Six
    // digits at most keep the number well inside an int: "999999" and "007" (7) pass, while "0",
    // "-3", "2x" and "1000000" are refused.
    std::optional<int> parseJobs (const juce::String& text)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 6)
            return {};

        const auto jobs = text.getIntValue();
        return jobs > 0 ? std::optional<int> (jobs) : std::nullopt;
    }

    // Digits and at most one point are let through, so signs and exponents are refused: "30",
    // "1.5" and ".5" pass, "1e3", "-1" and "1.2.3" do not. Without a point both searches give -1,
    // so they agree. The range then refuses 0 and anything above 86400.
    std::optional<double> parseSeconds (const juce::String& text)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.') || text == ".")
            return {};

        const auto seconds = text.getDoubleValue();
        return seconds > 0.0 && seconds <= 86400.0 ? std::optional<double> (seconds) : std::nullopt;
    }

    // The processors this process may run on (taskset, cgroups' cpusets), not all the machine has.
    int countUsableProcessors()
    {
        cpu_set_t set;
        CPU_ZERO (&set);

        // The call fails when the kernel's processor mask is larger than cpu_set_t can hold; the
        // count then comes from the standard library.
        if (sched_getaffinity (0, sizeof (set), &set) == 0)
            return juce::jmax (1, CPU_COUNT (&set));

        // hardware_concurrency may return 0 when it cannot tell, and a run needs at least one job.
        return juce::jmax (1, (int) std::thread::hardware_concurrency());
    }

    // As given, relative to the working directory; a leading ~ is a name like any other here,
    // since the shell has already expanded the ones meant as home folders.
    juce::File resolve (const juce::String& path)
    {
        // The framework treats a path starting with ~ as absolute and expands it, so "~old" is
        // passed as "./~old" to stay a name in the working directory. A path starting with /
        // replaces the working directory altogether.
        return juce::File::getCurrentWorkingDirectory().getChildFile (path.startsWithChar ('~') ? "./" + path : path);
    }

    // The kernel's record of this program's file. The framework asks the dynamic loader, which
    // gives the name the program was started by: just "velmora-catalog" when it was found on the
    // PATH, which the framework then takes from the working folder.
    juce::File getOwnExecutable()
    {
        char path[PATH_MAX];
        // readlink adds no terminator and cuts a long path without saying so. A length equal to
        // the buffer's may therefore be a cut path, and only shorter ones are accepted below.
        const auto length = ::readlink ("/proc/self/exe", path, sizeof (path));

        if (length > 0 && (size_t) length < sizeof (path) && isStrictUtf8 (path, (size_t) length))
            return juce::File (juce::String::fromUTF8 (path, (int) length));

        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }

    // Returns an empty string when the program can be started, else the reason. The checks go from
    // the plainest to the most specific, so the first that fails gives the clearest message.
    juce::String findRunProblem (const juce::File& program)
    {
        struct stat info
        {
        };
        // The pointer stays valid because getFullPathName returns a reference to the string held
        // by program, not a temporary.
        const auto* path = program.getFullPathName().toRawUTF8();

        if (::stat (path, &info) != 0)
            return std::strerror (errno);

        // This has to come before the access check: a folder usually has its execute bit set and
        // would pass that one.
        if (! S_ISREG (info.st_mode))
            return "it is not a regular file";

        if (::access (path, X_OK) != 0)
            return std::strerror (errno);

        // With the file there, ENOENT names what the kernel would start in its stead.
        if (const auto error = findExecError (program); error != 0)
            return juce::String (std::strerror (error)) + (error == ENOENT ? " (the file is there: the interpreter its \"#!\" line names, or the dynamic loader it was linked for, is not)" : "");

        return {};
    }

    // One row per option: the parser and the usage text both read this table.
    struct Option
    {
        // The long form with its dashes, matched whole by findOption and printed in the usage
        // text.
        const char* name;
        const char* valueName; // nullptr for an option that takes no value
        const char* help;      // lines after the first are indented under the first
        // A plain function pointer, so the lambdas in the table cannot capture anything. For an
        // option without a value the string passed is empty.
        juce::String (*apply) (CatalogOptions&, const juce::String& value); // the problem, if any
    };

    // The row order is the order of the usage text. Name and value name together should fit the 17
    // characters that getUsageText pads to; "--timeout SECONDS" fills them exactly.
    const Option optionTable[] = {
        { "--jobs", "N", "scans at once, also -j N (default: the processors this command may run on)",
          [] (CatalogOptions& options, const juce::String& value) -> juce::String
          {
              const auto jobs = parseJobs (value);

              if (! jobs)
                  return "--jobs takes a whole number from 1, not '" + value + "'";

              options.jobs = *jobs;
              return {};
          } },
        { "--timeout", "SECONDS", "time limit of one scan (default: 30)",
          [] (CatalogOptions& options, const juce::String& value) -> juce::String
          {
              const auto seconds = parseSeconds (value);

              if (! seconds)
                  return "--timeout takes a number of seconds above 0 and at most 86400, not '" + value + "'";

              options.timeoutSeconds = *seconds;
              return {};
          } },
        { "--scanner", "PATH", "the scanner to run (default: velmora beside this command)",
          [] (CatalogOptions& options, const juce::String& value) -> juce::String
          {
              // Only stored here. Whether it can be run is checked once all arguments are read, so
              // of several --scanner options just the last has to be runnable.
              options.scanner = resolve (value);
              return {};
          } },
        { "--output", "FILE", "the catalog: a known-plug-in list that a JUCE host reads; bundles it\n"
                              "holds that have not changed are not scanned again, and those outside\n"
                              "the paths given are kept as they are",
          [] (CatalogOptions& options, const juce::String& value) -> juce::String
          {
              options.output = resolve (value);
              return {};
          } },
        { "--set-aside", nullptr, "when FILE is not a catalog, rename it to FILE.not-a-catalog and start\n"
                                  "a new one (without it, such a file is left untouched: status 73)",
          [] (CatalogOptions& options, const juce::String&) -> juce::String
          {
              options.setAside = true;
              return {};
          } },
        { "--retry-failed", nullptr, "scan again unchanged bundles that did not scan",
          [] (CatalogOptions& options, const juce::String&) -> juce::String
          {
              options.retryFailed = true;
              return {};
          } },
        { "--json", nullptr, "one JSON object per bundle per line instead of the table",
          [] (CatalogOptions& options, const juce::String&) -> juce::String
          {
              options.json = true;
              return {};
          } },
        { "--help", nullptr, "this text, also -h",
          [] (CatalogOptions& options, const juce::String&) -> juce::String
          {
              // Only noted, not acted on, so a bad argument elsewhere on the line is still
              // reported as an error.
              options.help = true;
              return {};
          } },
        { "--version", nullptr, "the version of this command and of JUCE it was built with",
          [] (CatalogOptions& options, const juce::String&) -> juce::String
          {
              options.version = true;
              return {};
          } },
    };

    // Names match whole, with no abbreviations: "--job" is unknown, and so is "-j4", since the
    // short form is looked up as "-j" alone. The pointer returned leads into the static table;
    // nullptr means no such option.
    const Option* findOption (const juce::String& name)
    {
        constexpr std::pair<const char*, const char*> shortNames[]{ { "-h", "--help" }, { "-j", "--jobs" } };
        auto longName = name;

        for (const auto& [shortName, longForm] : shortNames)
            if (name == shortName)
                longName = longForm;

        for (const auto& option : optionTable)
            if (longName == option.name)
                return &option;

        return nullptr;
    }
}

namespace
{
    // The option at arguments[i] with its value, which may be the next argument; the problem, if any.
    juce::String readOption (const juce::StringArray& arguments, int& i, CatalogOptions& options)
    {
        const auto& argument = arguments[i];
        // Without a "=" this is the whole argument. Cutting at the first one lets a value hold
        // others: "--output=a=b" gives the name "--output" and the value "a=b".
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const auto hasValue = argument.containsChar ('=');
        const auto* option = findOption (name);

        if (option == nullptr)
            return "unknown option " + argument;

        // The presence of "=" decides, not the text after it, so "--json=" is refused as well.
        if (option->valueName == nullptr && hasValue)
            return name + " takes no value";

        juce::String value;

        // Taking the next argument moves the caller's index past it, so the loop does not read it
        // again as a path. It is taken even when it starts with a dash: "--output --json" names a
        // file "--json".
        if (option->valueName != nullptr)
        {
            if (hasValue)
                value = argument.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < arguments.size())
                value = arguments[++i];

            // Catches all three ways to leave the value out: nothing follows, "--jobs=", or an
            // empty next argument.
            if (value.isEmpty())
                return name + " needs a value";
        }

        return option->apply (options, value);
    }
}

// Each argument is checked before conversion, so the string list holds only valid text. The first
// one that fails is kept as raw bytes, from which parseCatalogOptions builds its message.
CommandLine readCommandLine (int argc, char* argv[])
{
    CommandLine commandLine;

    for (int i = 1; i < argc; ++i)
    {
        const auto length = std::strlen (argv[i]);

        if (isStrictUtf8 (argv[i], length))
            commandLine.arguments.add (juce::String::fromUTF8 (argv[i], (int) length));
        else if (! commandLine.notUtf8)
            commandLine.notUtf8 = std::string (argv[i], length);
    }

    return commandLine;
}

// Defaults are filled in first and options overwrite them in the order given, so a repeated
// option's last value counts, while paths add up. The first problem ends the reading, and the
// result then holds an error and no options.
ParsedOptions parseCatalogOptions (const CommandLine& commandLine)
{
    const auto& arguments = commandLine.arguments;
    CatalogOptions options;
    options.jobs = countUsableProcessors();
    options.scanner = getOwnExecutable().getSiblingFile ("velmora");

    const auto fail = [] (const juce::String& error)
    { return ParsedOptions{ std::nullopt, error }; };

    // Checked before all else, because the argument is absent from the list and the rest could be
    // misread: an option might take the wrong neighbour as its value.
    if (commandLine.notUtf8)
        return fail ("an argument is not UTF-8: " + escapeBytes (*commandLine.notUtf8));

    auto optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Left to resolve, an empty string would name the working directory, and a script's unset
        // variable would start a scan there.
        if (argument.isEmpty())
            return fail ("an empty argument: give a folder or a bundle");

        // A lone "-" is a path like any other, and after "--" so is everything: "-- -x" names the
        // file "-x".
        if (optionsEnded || ! argument.startsWithChar ('-') || argument == "-")
        {
            options.paths.add (resolve (argument));
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Takes i by reference and may advance it by one.
        if (const auto problem = readOption (arguments, i, options); problem.isNotEmpty())
            return fail (problem);
    }

    // Returned before the scanner is checked, so help and version work even where no scanner is
    // installed.
    if (options.help || options.version)
        return { options, {} };

    if (const auto problem = findRunProblem (options.scanner); problem.isNotEmpty())
        return fail ("cannot run the scanner " + options.scanner.getFullPathName() + ": " + problem);

    return { options, {} };
}

juce::String getVersionText()
{
    return juce::String ("velmora-catalog ") + VELMORA_VERSION + " (" + juce::SystemStats::getJUCEVersion() + ")\n";
}

juce::String getUsageErrorText (const juce::String& problem)
{
    return "velmora-catalog: " + problem + "\nTry 'velmora-catalog --help' for the usage.\n";
}

juce::String getUsageText()
{
    juce::String text = "usage: velmora-catalog [options] [FOLDER-OR-BUNDLE...]\n"
                        "Scans every VST3 bundle in the folders (by default the platform's VST3 folders), each in a\n"
                        "scanner process of its own, and prints a table of the outcomes.\n"
                        "\n";

    for (const auto& option : optionTable)
    {
        const auto usage = juce::String (option.name) + (option.valueName != nullptr ? " " + juce::String (option.valueName) : juce::String());
        const auto lines = juce::StringArray::fromLines (option.help);
        // Two spaces, 17 padded characters and one more space put the help at column 20, which is
        // the indent the further lines get below.
        text << "  " << usage.paddedRight (' ', 17) << " " << lines[0] << "\n";

        for (int i = 1; i < lines.size(); ++i)
            text << juce::String::repeatedString (" ", 20) << lines[i] << "\n";
    }

    return text + "\n"
                  "Exit status: 0 every path cataloged, 64 bad usage, 66 a path not found or a folder that\n"
                  "could not be read, 73 the catalog file is not a catalog or could not be written, 74 the\n"
                  "report could not be written, 75 some scans could not be started (run again), 128 + N\n"
                  "stopped by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP).\n";
}
}
