// SPDX-License-Identifier: ISC
#include "CatalogOptions.h"

#include <gtest/gtest.h>

namespace velmora::catalog
{
namespace
{
    // Checks how arguments turn into either options or one error message, by comparing whichever
    // parseCatalogOptions returns. This helper puts a scanner that can be run ahead of the test's
    // own arguments, so an error stems from the case and not from a missing scanner. Cases that
    // pass --scanner again rely on the later value being the one that is examined.
    ParsedOptions parse (std::initializer_list<const char*> arguments)
    {
        CommandLine commandLine;
        commandLine.arguments.add ("--scanner");
        commandLine.arguments.add ("/bin/true");

        for (const auto* argument : arguments)
            commandLine.arguments.add (juce::String::fromUTF8 (argument));

        return parseCatalogOptions (commandLine);
    }

    struct UsageCase
    {
        const char* name;
        // An initializer_list only refers to its elements; they live as long as the array of cases
        // because each case is brace-initialised in place.
        std::initializer_list<const char*> arguments;
        const char* error;
    };

    TEST (CatalogOptions, BadUsageNamesTheProblem)
    {
        // The times 0 and 86401 lie just outside the range, while 1e3 would be 1000 and within it,
        // so that row is refused for its form. An empty value counts as missing in both the
        // separate and the joined spelling.
        const UsageCase cases[]{
            { "no jobs", { "--jobs", "0" }, "--jobs takes a whole number from 1, not '0'" },
            { "jobs in words", { "--jobs=many" }, "--jobs takes a whole number from 1, not 'many'" },
            { "jobs without a value", { "--jobs" }, "--jobs needs a value" },
            { "no time", { "--timeout", "0" }, "--timeout takes a number of seconds above 0 and at most 86400, not '0'" },
            { "a time too long", { "--timeout", "86401" }, "--timeout takes a number of seconds above 0 and at most 86400, not '86401'" },
            { "an exponent", { "--timeout", "1e3" }, "--timeout takes a number of seconds above 0 and at most 86400, not '1e3'" },
            { "an empty output", { "--output", "" }, "--output needs a value" },
            { "an empty joined output", { "--output=" }, "--output needs a value" },
            { "a flag with a value", { "--json=yes" }, "--json takes no value" },
            { "an unknown option", { "--frobnicate" }, "unknown option --frobnicate" },
            { "a short unknown option", { "-x" }, "unknown option -x" },
            { "an empty path", { "" }, "an empty argument: give a folder or a bundle" },
            { "a scanner that is not there", { "--scanner", "/nonexistent/velmora" }, "cannot run the scanner /nonexistent/velmora: No such file or directory" },
            { "a scanner that is a folder", { "--scanner", "/" }, "cannot run the scanner /: it is not a regular file" },
        };

        for (const auto& c : cases)
        {
            const auto parsed = parse (c.arguments);

            EXPECT_FALSE (parsed.options.has_value()) << c.name;
            EXPECT_EQ (parsed.error, juce::String (c.error)) << c.name;
        }
    }

    TEST (CatalogOptions, ValuesComeEitherWayAndPathsAreTakenAsGiven)
    {
        const auto parsed = parse ({ "--jobs=3", "--timeout", "2.5", "/a b/", " lead", "--json", "--set-aside", "-h", "--", "--not-an-option", "~x" });

        ASSERT_TRUE (parsed.options.has_value()) << parsed.error;
        const auto& options = *parsed.options;
        const auto here = juce::File::getCurrentWorkingDirectory();

        EXPECT_EQ (options.jobs, 3);
        EXPECT_EQ (options.timeoutSeconds, 2.5);
        EXPECT_TRUE (options.json && options.setAside && options.help && ! options.retryFailed);
        // The trailing slash goes, the leading space stays, and what follows "--" is a path even
        // when it looks like an option. juce::File expands a leading ~ to a home folder, so the
        // expected file is spelled ./~x to mean a plain name.
        EXPECT_EQ (options.paths, (juce::Array<juce::File> { juce::File ("/a b"), here.getChildFile (" lead"), here.getChildFile ("--not-an-option"), here.getChildFile ("./~x") }));
        EXPECT_EQ (options.output, juce::File());
    }

    TEST (CatalogOptions, AnArgumentThatIsNotUtf8IsBadUsageShownEscaped)
    {
        // In UTF-8 the byte 0xe9 opens a three-byte sequence, so at the end of the text it is cut
        // short and malformed.
        char bytes[] = "Caf\xe9";
        // The first element stands for the program's name, so the second is the argument under
        // test.
        char* argv[] = { bytes, bytes };
        auto commandLine = readCommandLine (2, argv);

        EXPECT_EQ (parseCatalogOptions (commandLine).error, "an argument is not UTF-8: Caf\\xe9");
    }

    TEST (CatalogOptions, TheUsageListsEveryOption)
    {
        const auto usage = getUsageText();

        for (const auto* option : { "--jobs N", "--timeout SECONDS", "--scanner PATH", "--output FILE", "--set-aside", "--retry-failed", "--json", "--help" })
            EXPECT_TRUE (usage.contains ("\n  " + juce::String (option) + " ")) << option;
    }
}
}
