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
        const auto resolved = juce::File::getCurrentWorkingDirectory().getChildFile (path.startsWithChar ('~') ? "./" + path : path);

        // The framework keeps a "." that is not at the start ("/a/." or "/a/./b"): the same folder
        // would be cataloged under two spellings.
        juce::StringArray parts;
        parts.addTokens (resolved.getFullPathName(), "/", {});
        parts.removeString (".");
        parts.removeEmptyStrings (false);
        return juce::File ("/" + parts.joinIntoString ("/"));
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

    juce::Result checkRunnable (const juce::File& program)
    {
        struct stat info
        {
        };
        const auto* path = program.getFullPathName().toRawUTF8();

        if (::stat (path, &info) != 0)
            return juce::Result::fail (std::strerror (errno));

        if (! S_ISREG (info.st_mode))
            return juce::Result::fail ("it is not a regular file");

        if (::access (path, X_OK) != 0)
            return juce::Result::fail (std::strerror (errno));

        // With the file there, ENOENT names what the kernel would start in its stead.
        if (const auto error = findExecError (program); error != 0)
            return juce::Result::fail (juce::String (std::strerror (error)) + (error == ENOENT ? " (the file is there: the interpreter its \"#!\" line names, or the dynamic loader it was linked for, is not)" : ""));

        return juce::Result::ok();
    }

    // One row per option: the parser, the usage text, the manual page's OPTIONS and the
    // completion's words all follow this table (tests/catalog/e2e/test_usage.py holds them to it).
    struct Option
    {
        char shortName;        // 0 for an option with a long name only
        const char* name;
        const char* valueName; // nullptr for an option that takes no value
        const char* help;      // lines after the first are indented under the first
        juce::Result (*apply) (CatalogOptions&, const juce::String& value); // for one with a value
        bool CatalogOptions::*flag = nullptr;                               // for one without
    };

    const Option optionTable[] = {
        { 'j', "--jobs", "N", "scans at once (default: the processors this command\n"
                              "may run on)",
          [] (CatalogOptions& options, const juce::String& value)
          {
              const auto jobs = parseJobs (value);

              if (! jobs)
                  return juce::Result::fail ("--jobs takes a whole number from 1, not '" + value + "'");

              options.jobs = *jobs;
              return juce::Result::ok();
          } },
        { 0, "--timeout", "SECONDS", "time limit of one scan (default: 30)",
          [] (CatalogOptions& options, const juce::String& value)
          {
              const auto seconds = parseSeconds (value);

              if (! seconds)
                  return juce::Result::fail ("--timeout takes a number of seconds above 0 and at most 86400, not '" + value + "'");

              options.timeoutSeconds = *seconds;
              return juce::Result::ok();
          } },
        { 0, "--scanner", "PATH", "the scanner to run (default: velmora beside this\n"
                                  "command)",
          [] (CatalogOptions& options, const juce::String& value)
          {
              options.scanner = resolve (value);
              return juce::Result::ok();
          } },
        { 0, "--output", "FILE", "the catalog: a known-plug-in list that a JUCE host\n"
                                 "reads; bundles it holds that have not changed are\n"
                                 "not scanned again, and those outside the paths given\n"
                                 "are kept as they are",
          [] (CatalogOptions& options, const juce::String& value)
          {
              options.output = resolve (value);
              return juce::Result::ok();
          } },
        { 0, "--set-aside", nullptr, "when FILE is not a catalog, rename it to\n"
                                     "FILE.not-a-catalog and start a new one (without it,\n"
                                     "such a file is left untouched: status 73)",
          nullptr, &CatalogOptions::setAside },
        { 0, "--retry-failed", nullptr, "scan again unchanged bundles that did not scan",
          nullptr, &CatalogOptions::retryFailed },
        { 'a', "--all", nullptr, "show every bundle in the table, the unchanged ones too",
          nullptr, &CatalogOptions::all },
        { 0, "--json", nullptr, "one JSON object per bundle per line instead of the\n"
                                "table",
          nullptr, &CatalogOptions::json },
        { 'h', "--help", nullptr, "this text",
          nullptr, &CatalogOptions::help },
        { 0, "--version", nullptr, "the version of this command and of JUCE it was built\n"
                                   "with",
          nullptr, &CatalogOptions::version },
    };

    const Option* findOption (const juce::String& name)
    {
        for (const auto& option : optionTable)
            if (name == option.name)
                return &option;

        return nullptr;
    }

    const Option* findShortOption (juce::juce_wchar name)
    {
        for (const auto& option : optionTable)
            if (option.shortName != 0 && name == (juce::juce_wchar) option.shortName)
                return &option;

        return nullptr;
    }

    // "-j, --jobs N", or "    --timeout SECONDS" in line with it.
    juce::String describeUsage (const Option& option)
    {
        const auto shortName = option.shortName != 0 ? juce::String ("-") + option.shortName + ", " : juce::String ("    ");
        return shortName + option.name + (option.valueName != nullptr ? " " + juce::String (option.valueName) : juce::String());
    }

    // The arguments not read yet, in order: an option's value may be the next one.
    class ArgumentQueue
    {
    public:
        explicit ArgumentQueue (const juce::StringArray& argumentsToRead) : arguments (argumentsToRead) {}

        bool isEmpty() const { return next >= arguments.size(); }
        juce::String take() { return isEmpty() ? juce::String() : arguments[next++]; }

    private:
        const juce::StringArray& arguments;
        int next = 0;
    };

    void setFlag (const Option& option, CatalogOptions& options)
    {
        options.*(option.flag) = true;
    }

    juce::Result needsValue (const juce::String& name)
    {
        return juce::Result::fail (name + " needs a value");
    }

    // "--name", "--name=value" or "--name value".
    juce::Result readLongOption (const juce::String& argument, ArgumentQueue& queue, CatalogOptions& options)
    {
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const auto hasValue = argument.containsChar ('=');
        const auto* option = findOption (name);

        if (option == nullptr)
            return juce::Result::fail ("unknown option " + argument);

        if (option->valueName == nullptr && hasValue)
            return juce::Result::fail (name + " takes no value");

        if (option->valueName == nullptr)
        {
            setFlag (*option, options);
            return juce::Result::ok();
        }

        const auto value = hasValue ? argument.fromFirstOccurrenceOf ("=", false, false) : queue.take();
        return value.isEmpty() ? needsValue (name) : option->apply (options, value);
    }

    // Short options as getopt reads them: several flags in one argument ("-ha"), and a value
    // either joined to its option ("-j4", "-hj4") or the next argument ("-j 4").
    juce::Result readShortOptions (const juce::String& argument, ArgumentQueue& queue, CatalogOptions& options)
    {
        for (auto rest = argument.substring (1); rest.isNotEmpty(); rest = rest.substring (1))
        {
            const auto name = "-" + rest.substring (0, 1);
            const auto* option = findShortOption (rest[0]);

            if (option == nullptr)
                return juce::Result::fail ("unknown option " + name);

            if (option->valueName != nullptr)
            {
                const auto value = rest.length() > 1 ? rest.substring (1) : queue.take();
                return value.isEmpty() ? needsValue (name) : option->apply (options, value);
            }

            setFlag (*option, options);
        }

        return juce::Result::ok();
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

ParsedOptions parseCatalogOptions (const CommandLine& commandLine)
{
    CatalogOptions options;
    options.jobs = countUsableProcessors();
    options.scanner = getOwnExecutable().getSiblingFile ("velmora");

    const auto fail = [] (const juce::String& error)
    { return ParsedOptions{ std::nullopt, error }; };

    if (commandLine.notUtf8)
        return fail ("an argument is not UTF-8: " + escapeBytes (*commandLine.notUtf8));

    ArgumentQueue queue (commandLine.arguments);
    auto optionsEnded = false;

    while (! queue.isEmpty())
    {
        const auto argument = queue.take();

        if (argument.isEmpty())
            return fail ("an empty argument: give a folder or a bundle");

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

        const auto read = argument.startsWith ("--") ? readLongOption (argument, queue, options)
                                                     : readShortOptions (argument, queue, options);

        if (read.failed())
            return fail (read.getErrorMessage());
    }

    if (options.help || options.version)
        return { options, {} };

    // The default scanner is held to the same rule as one given: a run that cannot start its
    // scanner is refused before anything is searched, as bad usage.
    if (const auto runnable = checkRunnable (options.scanner); runnable.failed())
        return fail ("cannot run the scanner " + options.scanner.getFullPathName() + ": " + runnable.getErrorMessage());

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
                        "Scans every VST3 bundle in the folders (by default the platform's VST3 folders),\n"
                        "each in a scanner process of its own, and prints a table of the outcomes.\n"
                        "\n";
    auto width = 0;

    for (const auto& option : optionTable)
        width = juce::jmax (width, describeUsage (option).length());

    for (const auto& option : optionTable)
    {
        const auto lines = juce::StringArray::fromLines (option.help);
        text << "  " << describeUsage (option).paddedRight (' ', width + 2) << lines[0] << "\n";

        for (int i = 1; i < lines.size(); ++i)
            text << juce::String::repeatedString (" ", width + 4) << lines[i] << "\n";
    }

    return text + "\n"
                  "Exit status: 0 every path cataloged, 64 bad usage or a scanner that cannot be\n"
                  "run, 66 a path not found or a folder that could not be read, 73 the catalog file\n"
                  "is not a catalog, not a regular file, or could not be written, 74 the report\n"
                  "could not be written, 75 some scans could not be started (run again), 128 + N\n"
                  "stopped by signal N (130 SIGINT, 143 SIGTERM, 129 SIGHUP).\n";
}
}
