// SPDX-License-Identifier: ISC
#include "CatalogOptions.h"

#include <gtest/gtest.h>

namespace velmora::catalog
{
namespace
{
    // Runs argument lists through the command-line parser and compares the outcome with exact
    // values or exact error text. A parse gives either options or an error, so tests assert that
    // the options exist before they read them. The helper below puts a scanner that runs in front
    // of the arguments, which lets a test fail for its own reason and not for want of a scanner.
    // The tests of non-UTF-8 input and of the default scanner go without it and call the parser
    // directly.
    ParsedOptions parse (std::initializer_list<const char*> arguments)
    {
        CommandLine commandLine;
        // This comes first so that a case can give its own --scanner after it: the last one wins,
        // as the cases with a missing scanner and a folder rely on.
        commandLine.arguments.add ("--scanner");
        commandLine.arguments.add ("/bin/true");

        for (const auto* argument : arguments)
            commandLine.arguments.add (juce::String::fromUTF8 (argument));

        return parseCatalogOptions (commandLine);
    }

    // The argument list only refers to an array that lives as long as the braced table it is
    // written in, so a copy of a case must not outlive that table.
    struct UsageCase
    {
        const char* name;
        std::initializer_list<const char*> arguments;
        const char* error;
    };

    TEST (CatalogOptions, BadUsageNamesTheProblem)
    {
        // The texts are compared whole, so a change of wording in the parser has to be made here
        // too. A missing value is reported under the spelling typed (-j), a bad one under the long
        // name (--jobs). After -j the rest of the argument is the value, so -jh asks for 'h' jobs
        // and not for help. In -all the a is taken as a flag and the first l is what fails.
        const UsageCase cases[]{
            { "no jobs", { "--jobs", "0" }, "--jobs takes a whole number from 1, not '0'" },
            { "jobs in words", { "--jobs=many" }, "--jobs takes a whole number from 1, not 'many'" },
            { "jobs without a value", { "--jobs" }, "--jobs needs a value" },
            { "short jobs without a value", { "-j" }, "-j needs a value" },
            { "short jobs with an empty value", { "-j", "" }, "-j needs a value" },
            { "short jobs with a value in words", { "-jx" }, "--jobs takes a whole number from 1, not 'x'" },
            { "short jobs joined by an equals sign", { "-j=4" }, "--jobs takes a whole number from 1, not '=4'" },
            { "short jobs taking what follows it", { "-jh" }, "--jobs takes a whole number from 1, not 'h'" },
            { "no time", { "--timeout", "0" }, "--timeout takes a number of seconds above 0 and at most 86400, not '0'" },
            { "a time too long", { "--timeout", "86401" }, "--timeout takes a number of seconds above 0 and at most 86400, not '86401'" },
            { "an exponent", { "--timeout", "1e3" }, "--timeout takes a number of seconds above 0 and at most 86400, not '1e3'" },
            { "an empty output", { "--output", "" }, "--output needs a value" },
            { "an empty joined output", { "--output=" }, "--output needs a value" },
            { "a flag with a value", { "--json=yes" }, "--json takes no value" },
            { "an unknown option", { "--frobnicate" }, "unknown option --frobnicate" },
            { "a short unknown option", { "-x" }, "unknown option -x" },
            { "an unknown option among short ones", { "-hxa" }, "unknown option -x" },
            { "a long option in one dash", { "-all" }, "unknown option -l" },
            { "all with a value", { "--all=yes" }, "--all takes no value" },
            { "an empty path", { "" }, "an empty argument: give a folder or a bundle" },
            { "a scanner that is not there", { "--scanner", "/nonexistent/velmora" }, "cannot run the scanner /nonexistent/velmora: No such file or directory" },
            { "a scanner that is a folder", { "--scanner", "/" }, "cannot run the scanner /: it is not a regular file" },
        };

        for (const auto& c : cases)
        {
            const auto parsed = parse (c.arguments);

            // EXPECT and not ASSERT, so one wrong case does not hide those after it.
            EXPECT_FALSE (parsed.options.has_value()) << c.name;
            EXPECT_EQ (parsed.error, juce::String (c.error)) << c.name;
        }
    }

    TEST (CatalogOptions, ValuesComeEitherWayAndPathsAreTakenAsGiven)
    {
        // After -- nothing is an option, so --not-an-option becomes a path. The space in " lead"
        // is kept and the slash that ends "/a b/" is dropped.
        const auto parsed = parse ({ "--jobs=3", "--timeout", "2.5", "/a b/", " lead", "--json", "--set-aside", "-h", "--", "--not-an-option", "~x" });

        ASSERT_TRUE (parsed.options.has_value()) << parsed.error;
        const auto& options = *parsed.options;
        const auto here = juce::File::getCurrentWorkingDirectory();

        EXPECT_EQ (options.jobs, 3);
        EXPECT_EQ (options.timeoutSeconds, 2.5);
        EXPECT_TRUE (options.json && options.setAside && options.help && ! options.retryFailed);
        // JUCE reads a leading ~ as a home folder, so the expected file is built from "./~x" to
        // stay in the working directory.
        EXPECT_EQ (options.paths, (juce::Array<juce::File> { juce::File ("/a b"), here.getChildFile (" lead"), here.getChildFile ("--not-an-option"), here.getChildFile ("./~x") }));
        EXPECT_EQ (options.output, juce::File());
    }

    // One folder is one path however it is spelled, or a catalog would hold its bundles twice.
    TEST (CatalogOptions, APathIsSpelledWithoutItsDotsAndEmptySegments)
    {
        // The paths keep their order and are not merged here: "/a/./b" and "/a//b/" both become
        // /a/b, and both are in the list.
        const auto parsed = parse ({ "/a/.", "/a/./b", "/a//b/", "/a/b/../c", "/.", "//" });

        ASSERT_TRUE (parsed.options.has_value()) << parsed.error;
        EXPECT_EQ (parsed.options->paths, (juce::Array<juce::File> { juce::File ("/a"), juce::File ("/a/b"), juce::File ("/a/b"), juce::File ("/a/c"),
                                                                      juce::File ("/"), juce::File ("/") }));
    }

    TEST (CatalogOptions, AnArgumentThatIsNotUtf8IsBadUsageShownEscaped)
    {
        // The byte e9 opens a sequence of three bytes in UTF-8, and here the string ends right
        // after it.
        char bytes[] = "Caf\xe9";
        char* argv[] = { bytes, bytes };
        auto commandLine = readCommandLine (2, argv);

        // The message holds a backslash, an x and two hex digits as plain characters. No scanner
        // is given, yet the argument is what gets reported.
        EXPECT_EQ (parseCatalogOptions (commandLine).error, "an argument is not UTF-8: Caf\\xe9");
    }

    // As getopt reads them: flags together in one argument, a value joined to its option or the
    // next argument, the last of two taken.
    TEST (CatalogOptions, ShortOptionsAreReadAsGetoptReadsThem)
    {
        // A jobs value of 0 marks a case that must fail, which is free to use because a valid
        // count starts from 1.
        struct ShortCase
        {
            std::initializer_list<const char*> arguments;
            int jobs;
            bool help, all;
        };

        // In { "-ahj", "2" } the flags a and h are set, and j, with nothing left in its argument,
        // takes the 2 that follows. With -j4 and then -j 5 the result is 5.
        const ShortCase cases[]{
            { { "-j4" }, 4, false, false },
            { { "-j", "4" }, 4, false, false },
            { { "-hj4" }, 4, true, false },
            { { "-ahj", "2" }, 2, true, true },
            { { "-a", "-j12" }, 12, false, true },
            { { "--all", "-j4", "-j", "5" }, 5, false, true },
            { { "-h", "-j", "-3" }, 0, false, false }, // a value that starts with a dash is still the value
        };

        for (const auto& c : cases)
        {
            const auto parsed = parse (c.arguments);
            const auto described = juce::StringArray (c.arguments.begin(), (int) c.arguments.size()).joinIntoString (" ");

            if (c.jobs == 0)
            {
                EXPECT_EQ (parsed.error, "--jobs takes a whole number from 1, not '-3'") << described;
                continue;
            }

            // The lines below dereference the options, so the test ends here if there are none.
            ASSERT_TRUE (parsed.options.has_value()) << described << ": " << parsed.error;
            EXPECT_EQ (parsed.options->jobs, c.jobs) << described;
            EXPECT_EQ (parsed.options->help, c.help) << described;
            EXPECT_EQ (parsed.options->all, c.all) << described;
            // An empty list shows that a separate value, such as the 4 after -j, was used up and
            // not also read as a path.
            EXPECT_TRUE (parsed.options->paths.isEmpty()) << described;
        }
    }

    // The velmora beside this command is held to the rule a scanner given is held to.
    TEST (CatalogOptions, TheDefaultScannerMustBeOneThatRuns)
    {
        const auto beside = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("velmora");
        // The error expected below holds only while no velmora lies beside the test program, so
        // that is checked first.
        ASSERT_FALSE (beside.exists());

        const auto parsed = parseCatalogOptions ({});

        EXPECT_FALSE (parsed.options.has_value());
        EXPECT_EQ (parsed.error, "cannot run the scanner " + beside.getFullPathName() + ": No such file or directory");
    }

    TEST (CatalogOptions, TheUsageFitsATerminalOfEightyColumns)
    {
        for (const auto& line : juce::StringArray::fromLines (getUsageText()))
            EXPECT_LE (line.length(), 80) << line;
    }
}
}
