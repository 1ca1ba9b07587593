// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

namespace velmora
{
namespace
{
    using namespace std::string_literals;
    using Ending = ChildProcessResult::Ending;

    // Two types, written as the scanner writes them.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<SCAN_RESULT>\r\n"
        "  <PLUGIN name=\"Gain &amp; Caf&#233;\" format=\"VST3\" category=\"Fx\" manufacturer=\"Maker\"\r\n"
        "          version=\"1.0.0\" file=\"/plugins/Two.vst3\" uniqueId=\"ae615039\"\r\n"
        "          isInstrument=\"0\" fileTime=\"1953d779ce0\" infoUpdateTime=\"1a295d60aa5\"\r\n"
        "          numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\"\r\n"
        "          uid=\"fb213334\"/>\r\n"
        "  <PLUGIN name=\"Synth\" format=\"VST3\" category=\"Instrument\" manufacturer=\"Maker\"\r\n"
        "          version=\"1.0.0\" file=\"/plugins/Two.vst3\" uniqueId=\"1\" isInstrument=\"1\"\r\n"
        "          fileTime=\"0\" infoUpdateTime=\"0\" numInputs=\"0\" numOutputs=\"2\" isShell=\"0\"\r\n"
        "          hasARAExtension=\"0\" uid=\"2\"/>\r\n"
        "</SCAN_RESULT>\r\n";

    // The same bytes that `document` starts with: the declaration, its CRLF and the blank line.
    // Some cases put another root after it, and NoDeclaration drops `header.size()` characters
    // from the front of `document` so that it starts at `<SCAN_RESULT>`. If the two ever differ in
    // length, that cut lands in the wrong place.
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

    // Ends the text with a bare "\n", not the CRLF used inside `document`. The `s` suffix is
    // needed: two plain `const char*` values cannot be added.
    std::string line (const char* text) { return text + "\n"s; }

    // Zero or fewer times gives an empty string. DeeplyNestedElements calls it with 100000 for the
    // opening tags and again for the closing tags, so that the nesting is balanced and depth is
    // what sets that case apart.
    std::string repeated (const std::string& text, int times)
    {
        std::string result;

        for (int i = 0; i < times; ++i)
            result += text;

        return result;
    }

    // Changes the first match only, so `from` must be long enough for its first match to be the
    // place meant. Both types have `file="/plugins/Two.vst3"`, but followed by `uniqueId="1"` it
    // matches the second type alone, since the first one's id starts with "ae". The text is taken
    // by value, which leaves the shared `document` as it was and lets calls be nested.
    std::string replaced (std::string text, const std::string& from, const std::string& to)
    {
        const auto at = text.find (from);
        // Names the pattern that was not found. `replace` then throws `std::out_of_range` for
        // `npos`, so a case cannot go on with an unchanged document after `document` has been
        // edited.
        EXPECT_NE (at, std::string::npos) << from;
        return text.replace (at, from.size(), to);
    }

    // One run of the scanner and what must be made of it. The cases fill it by position, so the
    // order of the fields matters, and a new field belongs at the end with a default value, as the
    // two for signals have.
    struct RunCase
    {
        // Also the suffix of the test's name and the key into the `reasons` map, so within the
        // suite it must be unique and made of letters, digits or underscores.
        const char* name;
        Ending ending;
        // Has a meaning only with `Ending::exited`; the cases that end in another way pass 0.
        int status;
        // A `std::string` rather than a C string, because DocumentWithANul has a zero byte in the
        // middle. That case writes its literal with the `s` suffix for the same reason: without it
        // the text would end at "Syn".
        std::string output;
        ScanOutcome outcome;
        int signalNumber = 0;
        // The name the report must give. It is compared in every case of the suite, so the default
        // also checks that a run not ended by a signal reports no signal name.
        const char* signalName = "";
    };

    // Builds the result that running a child process would have given, so that the classification
    // is tested without starting one. `startError` is not part of a RunCase; a test that needs it
    // sets it on the returned value.
    ChildProcessResult makeRun (const RunCase& c)
    {
        ChildProcessResult run;
        run.ending = c.ending;
        run.exitStatus = c.status;
        run.signalNumber = c.signalNumber;
        // Passed with its length, so that a zero byte inside the output does not cut it short.
        run.output.append (c.output.data(), c.output.size());
        // 1.25 is exact in binary, which lets the tests compare the reported seconds with
        // `EXPECT_EQ` and no tolerance.
        run.seconds = 1.25;
        return run;
    }

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // RunCase. Without it a failing case would be printed as the raw bytes of the struct.
    void PrintTo (const RunCase& c, std::ostream* os) { *os << c.name; }

    // Holds no state of its own: it only ties the cases below to the one test body that is run for
    // each of them.
    class ScannerRuns : public ::testing::TestWithParam<RunCase>
    {
    };

    TEST_P (ScannerRuns, AreClassifiedAsExactlyOneOutcome)
    {
        const auto& c = GetParam();
        // This path is the one that both types in `document` give as their file.
        // ATypeForAnotherPath depends on that: it changes the file of one type, and the whole
        // output is then refused.
        const auto report = classifyScannerRun (makeRun (c), "/plugins/Two.vst3");

        // Compared by name, so that a failure shows two readable words instead of two numbers.
        EXPECT_STREQ (getOutcomeName (report.outcome), getOutcomeName (c.outcome));
        EXPECT_EQ (report.signalName, juce::String (c.signalName));
        EXPECT_EQ (report.seconds, 1.25);

        if (report.outcome != ScanOutcome::scanned)
        {
            // Holds even where part of the output was good. DocumentCutAfterAType contains one
            // complete type, yet nothing of it may be reported: a document counts as a whole or
            // not at all.
            EXPECT_TRUE (report.types.empty());
        }

        // Why it failed to load is found from the bundle, by findWhyNotLoaded.
        const auto needsReason = report.outcome != ScanOutcome::scanned && report.outcome != ScanOutcome::unsupported
                                 && report.outcome != ScanOutcome::failedToLoad;
        // The code and the text go together: both are set or both are empty. A scan that worked,
        // an unsupported format and a failed load come back from here without a reason; the five
        // other outcomes must have one.
        EXPECT_EQ (report.reason.code.isNotEmpty(), needsReason) << report.reason.code;
        EXPECT_EQ (report.reason.text.isNotEmpty(), needsReason);

        // What a person is told about the runs that go wrong in different ways.
        static const std::map<std::string, const char*> reasons{
            { "InvalidPathLine", "no-plugin-at-path" }, { "Segfault", "crashed" }, { "TimedOut", "timed-out" },
            { "OutputFailed", "output-not-written" }, { "EmptyWithStatusZero", "no-output" },
            { "DocumentWithoutItsFinalNewline", "cut-output" }, { "DocumentTwice", "text-around-document" }, { "DocumentCutInAnAttribute", "cut-output" },
            { "DocumentFollowedByText", "text-around-document" }, { "FailedToLoadAfterChatter", "malformed-output" },
            { "DocumentAfterTheLimit", "output-too-large" }, { "CouldNotStart", "scanner-not-started" },
            { "ATypeForAnotherPath", "forged-file" }, { "UnknownStatus", "unexpected-status" },
            { "DeeplyNestedElements", "malformed-output" }, { "NoTypes", "malformed-output" },
        };

        // Cases without an entry skip this check and have only the presence of a reason tested
        // above. An entry's key must be spelled exactly as the case's name, since a key that
        // matches no case is never looked up.
        if (const auto expected = reasons.find (c.name); expected != reasons.end())
        {
            EXPECT_EQ (report.reason.code, juce::String (expected->second));
        }
    }

    TEST (Classify, TheReasonsNameTheSignalTheTimeAndTheSystemsError)
    {
        // The expected signal name is left out, because this test looks at the sentence and not at
        // `signalName`.
        RunCase crash{ "", Ending::signalled, 0, "", ScanOutcome::crashed, SIGABRT };
        RunCase hang{ "", Ending::timedOut, 0, "", ScanOutcome::timedOut };
        auto notStarted = makeRun ({ "", Ending::couldNotStart, 0, "", ScanOutcome::badOutput });
        // Set by hand after `makeRun`. The expected text comes from `strerror` in the same
        // process, so the check does not depend on how the system words the error.
        notStarted.startError = ENOENT;

        EXPECT_TRUE (classifyScannerRun (makeRun (crash), "/p.vst3").reason.text.contains ("SIGABRT"));
        // The 1.25 seconds from `makeRun` lie exactly between two values with one decimal, and
        // either way of rounding them is accepted.
        EXPECT_TRUE (classifyScannerRun (makeRun (hang), "/p.vst3").reason.text.contains ("1.2 s") || classifyScannerRun (makeRun (hang), "/p.vst3").reason.text.contains ("1.3 s"));
        EXPECT_TRUE (classifyScannerRun (notStarted, "/p.vst3").reason.text.contains (std::strerror (ENOENT)));
    }

    // Makes the tests appear as, for example,
    // Classify/ScannerRuns.AreClassifiedAsExactlyOneOutcome/Segfault. Without it GoogleTest would
    // number them, and adding a case in the middle would rename those after it.
    std::string nameOf (const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; }

    // A good output is `document` plus one more "\n"; none or two make it bad. Each fixed line
    // counts only with its own exit status: 0 for a failed load, 1 for an invalid path, 2 for an
    // unsupported format. How the run ended goes before what it wrote: half a document from a
    // killed scanner is a crash, not bad output. Of the numbers, 1114112 is 0x110000, one past the
    // last Unicode character, and 139 is 128 + 11, a shell's status for SIGSEGV.
    INSTANTIATE_TEST_SUITE_P (
        Classify,
        ScannerRuns,
        ::testing::Values (
            RunCase{ "Document", Ending::exited, 0, document + "\n", ScanOutcome::scanned },
            RunCase{ "FailedToLoadLine", Ending::exited, 0, line (reports::failedToLoad.text), ScanOutcome::failedToLoad },
            RunCase{ "UnsupportedLine", Ending::exited, 2, line (reports::unsupportedFormat.text), ScanOutcome::unsupported },
            RunCase{ "InvalidPathLine", Ending::exited, 1, line (reports::invalidPath.text), ScanOutcome::invalidPath },
            RunCase{ "InvalidPathLineWithPath", Ending::exited, 1, reports::invalidPath.text + "/no/such.vst3\n"s, ScanOutcome::invalidPath },
            RunCase{ "Segfault", Ending::signalled, 0, "", ScanOutcome::crashed, SIGSEGV, "SIGSEGV" },
            RunCase{ "Abort", Ending::signalled, 0, "", ScanOutcome::crashed, SIGABRT, "SIGABRT" },
            RunCase{ "KilledWithHalfADocument", Ending::signalled, 0, document.substr (0, 100), ScanOutcome::crashed, SIGKILL, "SIGKILL" },
            RunCase{ "TimedOut", Ending::timedOut, 0, document.substr (0, 100), ScanOutcome::timedOut },
            RunCase{ "OutputFailed", Ending::exited, exitStatus::outputFailed, "", ScanOutcome::outputFailed },
            RunCase{ "OutputFailedAfterPartOfADocument", Ending::exited, exitStatus::outputFailed, document.substr (0, 100), ScanOutcome::outputFailed },

            RunCase{ "EmptyWithStatusZero", Ending::exited, 0, "", ScanOutcome::badOutput },
            RunCase{ "DocumentWithoutItsFinalNewline", Ending::exited, 0, document, ScanOutcome::badOutput },
            RunCase{ "DocumentCutInAnAttribute", Ending::exited, 0, document.substr (0, 200) + "\n", ScanOutcome::badOutput },
            RunCase{ "DocumentCutAfterAType", Ending::exited, 0, document.substr (0, document.find ("  <PLUGIN name=\"Synth\"")) + "\n", ScanOutcome::badOutput },
            RunCase{ "DocumentWithTwoNewlines", Ending::exited, 0, document + "\n\n", ScanOutcome::badOutput },
            RunCase{ "DocumentFollowedByText", Ending::exited, 0, document + "chatter\n", ScanOutcome::badOutput },
            RunCase{ "DocumentTwice", Ending::exited, 0, document + document + "\n", ScanOutcome::badOutput },
            RunCase{ "DocumentWithANul", Ending::exited, 0, replaced (document, "Synth", "Syn\0th"s) + "\n", ScanOutcome::badOutput },
            RunCase{ "DocumentWithInvalidUtf8", Ending::exited, 0, replaced (document, "Synth", "Syn\xff") + "\n", ScanOutcome::badOutput },
            RunCase{ "DocumentWithRawNonAscii", Ending::exited, 0, replaced (document, "Synth", "Synth\xc3\xa9") + "\n", ScanOutcome::badOutput },
            // The framework's parser never returns from this one.
            RunCase{ "ProcessingInstructionAndTextInTheRoot", Ending::exited, 0, replaced (document, "</SCAN_RESULT>", "<?x?>text</SCAN_RESULT>") + "\n", ScanOutcome::badOutput },
            RunCase{ "CommentInTheRoot", Ending::exited, 0, replaced (document, "</SCAN_RESULT>", "<!-- -->\r\n</SCAN_RESULT>") + "\n", ScanOutcome::badOutput },
            RunCase{ "DocumentTypeWithAnEntity", Ending::exited, 0, replaced (replaced (document, "\r\n\r\n<SCAN_RESULT>", "\r\n<!DOCTYPE SCAN_RESULT [<!ENTITY n \"Synth\">]>\r\n<SCAN_RESULT>"), "name=\"Synth\"", "name=\"&n;\"") + "\n", ScanOutcome::badOutput },
            RunCase{ "NoDeclaration", Ending::exited, 0, document.substr (header.size()) + "\n", ScanOutcome::badOutput },
            RunCase{ "TextBetweenTypes", Ending::exited, 0, replaced (document, "  <PLUGIN name=\"Synth\"", "text<PLUGIN name=\"Synth\"") + "\n", ScanOutcome::badOutput },
            RunCase{ "HexReference", Ending::exited, 0, replaced (document, "Caf&#233;", "Caf&#xe9;") + "\n", ScanOutcome::badOutput },
            RunCase{ "ReferenceWithoutItsEnd", Ending::exited, 0, replaced (document, "Caf&#233;", "Caf&#233") + "\n", ScanOutcome::badOutput },
            RunCase{ "ReferenceToNoCharacter", Ending::exited, 0, replaced (document, "Caf&#233;", "Caf&#1114112;") + "\n", ScanOutcome::badOutput },
            RunCase{ "UnknownEntity", Ending::exited, 0, replaced (document, "&amp;", "&nbsp;") + "\n", ScanOutcome::badOutput },
            RunCase{ "BareAmpersand", Ending::exited, 0, replaced (document, "&amp;", "& ") + "\n", ScanOutcome::badOutput },
            RunCase{ "UnclosedValue", Ending::exited, 0, replaced (document, "category=\"Instrument\"", "category=\"Instrument") + "\n", ScanOutcome::badOutput },
            RunCase{ "AngleBracketInAValue", Ending::exited, 0, replaced (document, "category=\"Instrument\"", "category=\"In>strument\"") + "\n", ScanOutcome::badOutput },
            RunCase{ "DocumentWithStatusTwo", Ending::exited, 2, document + "\n", ScanOutcome::badOutput },
            RunCase{ "DocumentAfterTheLimit", Ending::outputLimitReached, 0, document + "\n", ScanOutcome::badOutput },
            RunCase{ "NoTypes", Ending::exited, 0, header + "<SCAN_RESULT/>\r\n\n", ScanOutcome::badOutput },
            RunCase{ "ElementThatIsNotAType", Ending::exited, 0, replaced (document, "<PLUGIN name=\"Synth\"", "<PLUGINS name=\"Synth\"") + "\n", ScanOutcome::badOutput },
            RunCase{ "TypeWithoutAFile", Ending::exited, 0, replaced (document, "file=\"/plugins/Two.vst3\" uniqueId=\"1\"", "uniqueId=\"1\"") + "\n", ScanOutcome::badOutput },
            RunCase{ "TextInTheRoot", Ending::exited, 0, replaced (document, "</SCAN_RESULT>", "text</SCAN_RESULT>") + "\n", ScanOutcome::badOutput },
            RunCase{ "OtherRoot", Ending::exited, 0, header + "<KNOWNPLUGINS>\r\n  <PLUGIN name=\"A\" format=\"VST3\" file=\"/a.vst3\"/>\r\n</KNOWNPLUGINS>\r\n\n", ScanOutcome::badOutput },
            RunCase{ "NotXml", Ending::exited, 0, "hello\n", ScanOutcome::badOutput },
            RunCase{ "FailedToLoadWithoutNewline", Ending::exited, 0, reports::failedToLoad.text, ScanOutcome::badOutput },
            RunCase{ "FailedToLoadTwice", Ending::exited, 0, line (reports::failedToLoad.text) + line (reports::failedToLoad.text), ScanOutcome::badOutput },
            RunCase{ "FailedToLoadAfterChatter", Ending::exited, 0, "chatter\n" + line (reports::failedToLoad.text), ScanOutcome::badOutput },
            RunCase{ "FailedToLoadWithStatusOne", Ending::exited, 1, line (reports::failedToLoad.text), ScanOutcome::badOutput },
            RunCase{ "UnsupportedWithStatusZero", Ending::exited, 0, line (reports::unsupportedFormat.text), ScanOutcome::badOutput },
            RunCase{ "UnsupportedCut", Ending::exited, 2, "ERROR: Unsupported\n", ScanOutcome::badOutput },
            RunCase{ "InvalidPathWithoutNewline", Ending::exited, 1, reports::invalidPath.text + "/x"s, ScanOutcome::badOutput },
            RunCase{ "StatusOneAndNothing", Ending::exited, 1, "", ScanOutcome::badOutput },
            RunCase{ "UnknownStatus", Ending::exited, 3, line (reports::failedToLoad.text), ScanOutcome::badOutput },
            // What a shell reports for a crashed child is a status, not a signal.
            RunCase{ "CrashStatusFromAShell", Ending::exited, 139, "", ScanOutcome::badOutput },
            RunCase{ "CouldNotStart", Ending::couldNotStart, 0, "", ScanOutcome::badOutput },
            // What a plug-in could forge: its own document, written to the result pipe.
            RunCase{ "ElementsNestedInAType", Ending::exited, 0, replaced (document, "uid=\"2\"/>", "uid=\"2\"><X><X/></X></PLUGIN>") + "\n", ScanOutcome::badOutput },
            RunCase{ "DeeplyNestedElements", Ending::exited, 0, replaced (document, "uid=\"2\"/>", "uid=\"2\">" + repeated ("<X>", 100000) + repeated ("</X>", 100000) + "</PLUGIN>") + "\n", ScanOutcome::badOutput },
            RunCase{ "ATypeForAnotherPath", Ending::exited, 0, replaced (document, "file=\"/plugins/Two.vst3\" uniqueId=\"1\"", "file=\"/forged.vst3\" uniqueId=\"1\"") + "\n", ScanOutcome::badOutput },
            RunCase{ "MismatchedEndTag", Ending::exited, 0, replaced (document, "</SCAN_RESULT>", "</SCAN_RESULTS>") + "\n", ScanOutcome::badOutput },
            RunCase{ "SingleQuotedValue", Ending::exited, 0, replaced (document, "category=\"Instrument\"", "category='Instrument'") + "\n", ScanOutcome::badOutput },
            RunCase{ "TextInAType", Ending::exited, 0, replaced (document, "uid=\"2\"/>", "uid=\"2\">text</PLUGIN>") + "\n", ScanOutcome::badOutput },
            // Of two attributes of one name the first is read, as the framework reads it.
            RunCase{ "AnotherFileAfterTheOneScanned", Ending::exited, 0, replaced (document, "file=\"/plugins/Two.vst3\" uniqueId=\"1\"", "file=\"/plugins/Two.vst3\" file=\"/forged.vst3\" uniqueId=\"1\"") + "\n", ScanOutcome::scanned },
            RunCase{ "AnotherFileBeforeTheOneScanned", Ending::exited, 0, replaced (document, "file=\"/plugins/Two.vst3\" uniqueId=\"1\"", "file=\"/forged.vst3\" file=\"/plugins/Two.vst3\" uniqueId=\"1\"") + "\n", ScanOutcome::badOutput }),
        nameOf);

    TEST (Classify, TheDocumentsTypesAreReadInOrder)
    {
        RunCase c{ "", Ending::exited, 0, document + "\n", ScanOutcome::scanned };
        const auto report = classifyScannerRun (makeRun (c), "/plugins/Two.vst3");

        // Stops the test here if the number is wrong, because the lines below index both elements.
        ASSERT_EQ (report.types.size(), 2u);
        // Checks that both kinds of reference are decoded: `&amp;` becomes an ampersand and
        // `&#233;` becomes U+00E9, which is C3 A9 in UTF-8. The expected name goes through
        // `CharPointer_UTF8` because a `juce::String` made from a plain `const char*` takes ASCII
        // only.
        EXPECT_EQ (report.types[0].name, juce::String (juce::CharPointer_UTF8 ("Gain & Caf\xc3\xa9")));
        // The attribute is hexadecimal and its top bit is set, so it does not fit a positive
        // `int`: 0xae615039 is 2925613113 unsigned and is kept as -1369354183. Reading it as a
        // signed number that is clamped or refused would break this. The `uid` attribute on the
        // next line follows the same rule and ends up in `deprecatedUid`.
        EXPECT_EQ (report.types[0].uniqueId, (int) 0xae615039u);
        EXPECT_EQ (report.types[0].deprecatedUid, (int) 0xfb213334u);
        EXPECT_EQ (report.types[0].numInputChannels, 2);
        EXPECT_EQ (report.types[0].fileOrIdentifier, "/plugins/Two.vst3");
        EXPECT_EQ (report.types[1].name, "Synth");
        EXPECT_TRUE (report.types[1].isInstrument);
    }

    // Real-time signals have no names of their own, unlike SIGSEGV or SIGABRT. The run is still a
    // crash, and the number takes the place of the name.
    TEST (Classify, AnUnnamedSignalIsGivenByNumber)
    {
        RunCase c{ "", Ending::signalled, 0, "", ScanOutcome::crashed, SIGRTMIN + 3 };
        const auto report = classifyScannerRun (makeRun (c), "/plugins/Two.vst3");

        EXPECT_EQ (report.outcome, ScanOutcome::crashed);
        // Worked out when the test runs, because SIGRTMIN is not a fixed constant: the C library
        // keeps the first real-time signals for itself. Where it is 34, the expected text is
        // "signal 37".
        EXPECT_EQ (report.signalName, "signal " + juce::String (SIGRTMIN + 3));
    }

    // The names are what the catalog writes and scripts read: those of the README's table of
    // outcomes, in its order, each found back by its name.
    TEST (OutcomeNames, AreTheReadmesAndAreFoundBack)
    {
        juce::StringArray documented;
        // The environment has to give the README's full path. A file that cannot be read yields no
        // table, and the assertion on `tableStart` then fails.
        const auto lines = juce::StringArray::fromLines (juce::File (juce::String (std::getenv ("VELMORA_README"))).loadFileAsString());
        // Matched as a whole line, padding included, so changing the width of a column in the
        // README means changing this string too.
        const auto tableStart = lines.indexOf ("| Outcome          | The run                                                                                          |");
        ASSERT_GE (tableStart, 0);

        // Skips the heading and the rule of dashes under it, then takes rows until the first line
        // that does not start with a backquoted cell. From each row it keeps what stands between
        // the first two backquotes.
        for (auto i = tableStart + 2; i < lines.size() && lines[i].startsWith ("| `"); ++i)
            documented.add (lines[i].fromFirstOccurrenceOf ("`", false, false).upToFirstOccurrenceOf ("`", false, false));

        // Written out by hand in the order of the README's rows. A new outcome has to be added
        // here and there, at the same position.
        const ScanOutcome outcomes[]{ ScanOutcome::scanned, ScanOutcome::failedToLoad, ScanOutcome::unsupported, ScanOutcome::invalidPath,
                                      ScanOutcome::crashed, ScanOutcome::timedOut, ScanOutcome::outputFailed, ScanOutcome::badOutput };
        juce::StringArray named;

        for (const auto outcome : outcomes)
        {
            named.add (getOutcomeName (outcome));
            EXPECT_EQ (findOutcomeNamed (getOutcomeName (outcome)), outcome) << getOutcomeName (outcome);
        }

        // Joined into one string each, so that a missing, extra or misplaced name shows up next to
        // the full list.
        EXPECT_EQ (named.joinIntoString (" "), documented.joinIntoString (" "));
        // The lookup is exact: another case of letters finds nothing, and an unknown name gives no
        // value instead of falling back to some outcome.
        EXPECT_EQ (findOutcomeNamed ("Scanned"), std::nullopt);
        EXPECT_EQ (findOutcomeNamed (""), std::nullopt);
    }
}
}
