// SPDX-License-Identifier: ISC
#include "CatalogFile.h"

#include <gtest/gtest.h>

namespace velmora::catalog
{
namespace
{
    using State = ReadCatalog::State;

    // Builds a whole catalog text around one bundle. The one PLUGIN belongs to /p/A.vst3, so a
    // bundle of that path fits with types="1", while cases for /p/B.vst3 declare types="0". The
    // arguments are pasted in as they are: a caller escapes &, < and quotes itself.
    std::string catalogWith (const std::string& bundleAttributes, const std::string& fileAttributes = "name=\"Contents/x86_64-linux/A.so\" size=\"10\" modified=\"-5\"",
                             const std::string& moreElements = {}, const std::string& moreChildren = {})
    {
        // moreElements lands beside the BUNDLE, inside VELMORA_BUNDLES, where a SCANNER belongs;
        // moreChildren lands inside the BUNDLE after its FILE, where LOADER_FILE elements belong.
        // Swapping the two would still give well-formed XML, but with the elements in the wrong
        // parent.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS>\r\n"
               "  <PLUGIN name=\"A\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" version=\"1\" file=\"/p/A.vst3\" uniqueId=\"1\"/>\r\n"
               "  <VELMORA_BUNDLES>\r\n    " + moreElements + "<BUNDLE "
               + bundleAttributes + ">\r\n      <FILE " + fileAttributes + "/>\r\n" + moreChildren + "    </BUNDLE>\r\n  </VELMORA_BUNDLES>\r\n</KNOWNPLUGINS>\r\n";
    }

    std::string repeated (const std::string& text, int times)
    {
        std::string all;

        for (int i = 0; i < times; ++i)
            all += text;

        return all;
    }

    // An entry that contradicts itself is dropped alone: the text is still a catalog, so the state
    // stays State::read in both groups, and only the number of entries tells kept from dropped.
    TEST (ReadCatalogBytes, KeepsOnlyEntriesThatHoldTogether)
    {
        // The second case shows that the seconds attribute is optional, so leaving it out is no
        // reason to drop the entry, whereas a value that is present must pass the checks below.
        const std::pair<const char*, std::string> kept[]{
            { "whole", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" seconds=\"0.25\"") },
            { "no seconds", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\"") },
        };
        // Some values sit right at a limit: 9223372036854775808 is one more than a signed 64-bit
        // integer holds, and maxFiles + 1 is one stamp too many. 1e308 still fits a double, so it
        // takes a bound on the seconds, not a failed conversion, to refuse it. In "types but a
        // failure" the count matches the one PLUGIN, so the crashed outcome is what rules the
        // entry out.
        const std::pair<const char*, std::string> dropped[]{
            { "unknown outcome", catalogWith ("path=\"/p/A.vst3\" outcome=\"fine\" types=\"1\"") },
            { "count that differs", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"2\"") },
            { "count out of range", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"99999999999999999999\"") },
            { "count not a number", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1x\"") },
            { "types but a failure", catalogWith ("path=\"/p/A.vst3\" outcome=\"crashed\" types=\"1\"") },
            { "seconds not a number", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" seconds=\"nan\"") },
            { "seconds too many", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" seconds=\"1e308\"") },
            { "seconds below zero", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" seconds=\"-1\"") },
            { "a relative path", catalogWith ("path=\"p/A.vst3\" outcome=\"scanned\" types=\"1\"") },
            { "a negative size", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\"", "name=\"x\" size=\"-1\" modified=\"1\"") },
            { "a time out of range", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\"", "name=\"x\" size=\"1\" modified=\"9223372036854775808\"") },
            { "a loader's stamp below -1", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\"", "name=\"x\" size=\"1\" modified=\"1\"", {},
                                                        "<LOADER_FILE name=\"/lib\" size=\"-2\" modified=\"0\"/>") },
            { "more loader stamps than a search makes", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\"", "name=\"x\" size=\"1\" modified=\"1\"", {},
                                                                     repeated ("<LOADER_FILE name=\"/lib\" size=\"1\" modified=\"0\"/>", (int) LoaderState::maxFiles + 1)) },
        };

        for (const auto& [name, text] : kept)
        {
            const auto read = readCatalogBytes (text.data(), text.size());
            EXPECT_EQ (read.state, State::read) << name;
            EXPECT_EQ (read.catalog.size(), 1u) << name;
        }

        for (const auto& [name, text] : dropped)
        {
            const auto read = readCatalogBytes (text.data(), text.size());
            EXPECT_EQ (read.state, State::read) << name;
            EXPECT_TRUE (read.catalog.empty()) << name;
        }
    }

    // Takes the catalog by value, so a caller can go on changing or comparing its own after the
    // text is made.
    std::string writeAgain (Catalog catalog)
    {
        return formatCatalogText (catalog);
    }

    // What one run writes, the next reads back whole: every field an entry keeps.
    TEST (ReadCatalogBytes, WhatIsWrittenReadsBackTheSame)
    {
        // The same attributes as catalogWith's default, spelled out because the cases that pass a
        // scanner or loader files must fill this argument first.
        const std::string file = "name=\"Contents/x86_64-linux/A.so\" size=\"10\" modified=\"-5\"";
        // The id only links a BUNDLE's scanner="k1" to this element within one file. The
        // ScannerIdentity expected below holds the path, size, time and build id, but not the id.
        const std::string scanner = R"(<SCANNER id="k1" path="/usr/bin/velmora" size="1000" modified="-7" buildId="ab12"/>)";
        // A loader's stamp may have size -1, which must survive the round trip; the test above
        // shows -2 refused, and -1 refused for a bundle's own FILE.
        const std::string loaderFiles = R"(      <LOADER_FILE name="/usr/lib/x86_64-linux-gnu" size="4096" modified="12"/>)"
                                        "\r\n" R"(      <LOADER_FILE name="/usr/lib/libx.so.1" size="-1" modified="0"/>)" "\r\n";

        // The check runs twice for each case, on the entry read from the hand-made text and on the
        // one read from what the writer made of it, so a field lost in writing fails the second
        // run.
        struct Case
        {
            const char* name;
            std::string text;
            std::function<void (const CatalogEntry&)> check;
        };

        const Case cases[]{
            { "seconds, stamps and types",
              catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" seconds=\"0.25\""),
              [] (const CatalogEntry& entry)
              {
                  // 0.25 is exact in binary, so comparing for equality is sound here; a value such
                  // as 0.1 would depend on how the writer rounds it.
                  EXPECT_EQ (entry.report.seconds, 0.25);
                  EXPECT_EQ (entry.stamps, (std::vector<FileStamp> { { "Contents/x86_64-linux/A.so", 10, -5 } }));
                  EXPECT_EQ (entry.report.types.at (0).name, "A");
                  // A bundle that names no scanner gets a default-constructed identity.
                  EXPECT_EQ (entry.scanner, ScannerIdentity());
              } },
            { "a reason, escaped",
              catalogWith ("path=\"/p/B.vst3\" outcome=\"failed-to-load\" types=\"0\" reason=\"missing-library\" reasonText=\"it needs libx.so.1 &amp; more\""),
              [] (const CatalogEntry& entry) { EXPECT_EQ (entry.report.reason, (ScanReason { "missing-library", "it needs libx.so.1 & more" })); } },
            { "a warning, standard error and the scanner",
              catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" warning=\"missing-symbol-version\" warningText=\"it needs GLIBC_2.38\" "
                           "standardError=\"no licence&#10;\xe3\x83\x97 &lt;x&gt;\" scanner=\"k1\"", file, scanner),
              [] (const CatalogEntry& entry)
              {
                  EXPECT_EQ (entry.report.warning, (ScanReason { "missing-symbol-version", "it needs GLIBC_2.38" }));
                  // The line break is written as &#10; because XML turns a raw one inside an
                  // attribute into a space. The three escaped bytes are one UTF-8 character, which
                  // makes the case cover text beyond ASCII as well.
                  EXPECT_EQ (entry.report.standardError, juce::String::fromUTF8 ("no licence\n\xe3\x83\x97 <x>"));
                  EXPECT_EQ (entry.scanner, (ScannerIdentity { "/usr/bin/velmora", 1000, -7, "ab12" }));
              } },
            { "what the loader found",
              catalogWith ("path=\"/p/B.vst3\" outcome=\"failed-to-load\" types=\"0\" reason=\"missing-library\" reasonText=\"x\" libraryPath=\"/opt/lib\"", file, {}, loaderFiles),
              [] (const CatalogEntry& entry)
              {
                  EXPECT_EQ (entry.loader.libraryPath, "/opt/lib");
                  EXPECT_EQ (entry.loader.files, (std::vector<FileStamp> { { "/usr/lib/x86_64-linux-gnu", 4096, 12 }, { "/usr/lib/libx.so.1", -1, 0 } }));
              } },
        };

        for (const auto& c : cases)
        {
            const auto first = readCatalogBytes (c.text.data(), c.text.size());
            // Has to be an ASSERT: with an empty catalog, the begin() below would have no entry to
            // point to.
            ASSERT_EQ (first.catalog.size(), 1u) << c.name;
            c.check (first.catalog.begin()->second);

            const auto written = writeAgain (first.catalog);
            const auto second = readCatalogBytes (written.data(), written.size());
            ASSERT_EQ (second.catalog.size(), 1u) << c.name << "\n" << written;
            c.check (second.catalog.begin()->second);
            // Compared with the first written text, not with c.text, whose layout is made by hand:
            // writing what was read back must give the same bytes again.
            EXPECT_EQ (writeAgain (second.catalog), written) << c.name;
        }
    }

    // This program writes the types first, then the scanners, then the bundles, each in path
    // order; a file in another order is read the same, element by element.
    TEST (ReadCatalogBytes, EntriesAreTheSameWhateverOrderTheElementsComeIn)
    {
        // Two types share the path of A, so the cases can also tell whether types of one bundle
        // keep the order they have in the file.
        const std::string plugins = R"(<PLUGIN name="A1" format="VST3" file="/p/A.vst3" uniqueId="1"/><PLUGIN name="A2" format="VST3" file="/p/A.vst3" uniqueId="2"/>)"
                                    R"(<PLUGIN name="B" format="VST3" file="/p/B.vst3" uniqueId="3"/>)";
        const std::string scanner = R"(<SCANNER id="k" path="/usr/bin/velmora" size="1" modified="2"/>)";
        const std::string bundleA = R"(<BUNDLE path="/p/A.vst3" outcome="scanned" types="2" scanner="k"/>)";
        const std::string bundleB = R"(<BUNDLE path="/p/B.vst3" outcome="scanned" types="1" scanner="k"/>)";
        const auto catalogOf = [] (const std::string& before, const std::string& bundles, const std::string& after = {})
        { return "<KNOWNPLUGINS>" + before + "<VELMORA_BUNDLES>" + bundles + "</VELMORA_BUNDLES>" + after + "</KNOWNPLUGINS>"; };

        // "types in reverse order" swaps the two paths but leaves A1 before A2, since the order
        // within a path is part of the result. In the last case /p/AB.vst3 sorts between the two
        // bundles and begins with "/p/A", yet its type must go to neither of them and must make no
        // entry of its own.
        const std::pair<const char*, std::string> cases[]{
            { "as written", catalogOf (plugins, scanner + bundleA + bundleB) },
            { "types after the bundles", catalogOf ({}, scanner + bundleA + bundleB, plugins) },
            { "bundles in reverse order", catalogOf (plugins, scanner + bundleB + bundleA) },
            { "types in reverse order", catalogOf (R"(<PLUGIN name="B" format="VST3" file="/p/B.vst3" uniqueId="3"/>)"
                                                   R"(<PLUGIN name="A1" format="VST3" file="/p/A.vst3" uniqueId="1"/><PLUGIN name="A2" format="VST3" file="/p/A.vst3" uniqueId="2"/>)",
                                                   scanner + bundleA + bundleB) },
            { "the scanner after its bundles", catalogOf (plugins, bundleA + bundleB + scanner) },
            { "a type of no bundle between them", catalogOf (R"(<PLUGIN name="A1" format="VST3" file="/p/A.vst3" uniqueId="1"/><PLUGIN name="A2" format="VST3" file="/p/A.vst3" uniqueId="2"/>)"
                                                             R"(<PLUGIN name="X" format="VST3" file="/p/AB.vst3" uniqueId="9"/><PLUGIN name="B" format="VST3" file="/p/B.vst3" uniqueId="3"/>)",
                                                             scanner + bundleA + bundleB) },
        };

        for (const auto& [name, text] : cases)
        {
            const auto read = readCatalogBytes (text.data(), text.size());
            ASSERT_EQ (read.state, State::read) << name;
            // Stops here on a wrong count, as at() below throws for a path that is not there.
            ASSERT_EQ (read.catalog.size(), 2u) << name;

            const auto& a = read.catalog.at ("/p/A.vst3");
            const auto& b = read.catalog.at ("/p/B.vst3");
            ASSERT_EQ (a.report.types.size(), 2u) << name;
            EXPECT_EQ (a.report.types[0].name, "A1") << name;
            EXPECT_EQ (a.report.types[1].name, "A2") << name;
            ASSERT_EQ (b.report.types.size(), 1u) << name;
            EXPECT_EQ (b.report.types[0].name, "B") << name;
            EXPECT_EQ (a.scanner, (ScannerIdentity { "/usr/bin/velmora", 1, 2, {} })) << name;
            EXPECT_EQ (b.scanner, a.scanner) << name;
        }
    }

    // The later of two entries of one path is kept, and the types of the path go to the first.
    TEST (ReadCatalogBytes, OfTwoEntriesOfOnePathTheLastIsKept)
    {
        // The counts fit only if the first entry takes the type: it declares 1 and the second
        // declares 0. Given to the second, the type would contradict both its count and its
        // crashed outcome.
        const std::string text = R"(<KNOWNPLUGINS><PLUGIN name="A" format="VST3" file="/p/A.vst3" uniqueId="1"/><VELMORA_BUNDLES>)"
                                 R"(<BUNDLE path="/p/A.vst3" outcome="scanned" types="1"/><BUNDLE path="/p/A.vst3" outcome="crashed" types="0" signal="SIGSEGV"/>)"
                                 R"(</VELMORA_BUNDLES></KNOWNPLUGINS>)";
        const auto read = readCatalogBytes (text.data(), text.size());
        ASSERT_EQ (read.catalog.size(), 1u);
        EXPECT_EQ (read.catalog.begin()->second.report.outcome, ScanOutcome::crashed);
        EXPECT_TRUE (read.catalog.begin()->second.report.types.empty());
    }

    // A file is read in pieces: one of many pieces reads as its bytes do, and a file whose end
    // is cut is no catalog.
    TEST (ReadCatalogFile, AFileOfManyPiecesReadsAsItsBytesAndACutOneIsRefused)
    {
        // The text is split because a raw string would keep \xe3 as four characters; the escaped
        // bytes need an ordinary literal between the two raw ones.
        const auto one = catalogWith (R"(path="/p/A.vst3" outcome="scanned" types="1" seconds="0.25" warning="module-missing" warningText=")" "\xe3\x83\x97" R"( &amp; more")");
        auto catalog = readCatalogBytes (one.data(), one.size()).catalog;
        const auto entry = catalog.begin()->second;

        for (int i = 0; i < 3000; ++i)
        {
            auto copy = entry;
            // Padding to five digits, as in 00007, makes path order the same as number order. The
            // two-byte character in each path gives the piece boundaries a chance to fall inside a
            // character.
            copy.path = "/p/" + juce::String (i).paddedLeft ('0', 5) + juce::String::fromUTF8 ("\xc3\xa9.vst3");
            // The type has to move with its entry: types are matched to bundles by path, so with
            // the old path the count of 1 would no longer hold when the text is read again.
            copy.report.types.at (0).fileOrIdentifier = copy.path;
            catalog[copy.path] = copy;
        }

        const auto text = writeAgain (catalog);
        // Guards the premise of the test: with 3001 entries, about 350 bytes each are enough to
        // pass 1 MiB. Should the format become much shorter, this fails instead of the test
        // quietly covering fewer pieces.
        ASSERT_GT (text.size(), 1024u * 1024);

        const juce::TemporaryFile file;
        ASSERT_TRUE (file.getFile().replaceWithData (text.data(), text.size()));
        const auto fromFile = readCatalogFile (file.getFile());
        ASSERT_EQ (fromFile.state, State::read);
        EXPECT_EQ (writeAgain (fromFile.catalog), text);

        // Twenty bytes reach past the closing </KNOWNPLUGINS> tag, 15 bytes long, and a line end,
        // so the root element is left open. The thousands of entries before the cut are whole, yet
        // none may be returned.
        ASSERT_TRUE (file.getFile().replaceWithData (text.data(), text.size() - 20));
        const auto cut = readCatalogFile (file.getFile());
        EXPECT_EQ (cut.state, State::notCatalog);
        EXPECT_TRUE (cut.catalog.empty());
    }

    TEST (KeepWithinBounds, CutsEachTextOfATypeTheReasonTheWarningAndStandardErrorAndNothingElse)
    {
        // Must be longer than both maxKeptTypeTextLength and maxKeptReasonLength, or nothing would
        // be cut and the test would show nothing.
        const auto longText = juce::String::repeatedString ("N", 100000);
        ScanReport report;
        report.outcome = ScanOutcome::scanned;
        report.reason = { "code", longText };
        report.warning = { "module-missing", longText };
        // The two ends differ so that the result shows which one was kept. With a limit of 1000,
        // for example, 989 N's and the 11 characters of " last words" would remain.
        report.standardError = "first words " + longText + " last words";
        // This reference is used again after keepWithinBounds, so it relies on that call changing
        // the types in place, without adding any or moving them.
        auto& type = report.types.emplace_back();

        for (auto* text : { &type.name, &type.descriptiveName, &type.pluginFormatName, &type.category, &type.manufacturerName, &type.version })
            *text = longText;

        type.fileOrIdentifier = "/p/A.vst3";
        type.uniqueId = 7;

        keepWithinBounds (report);

        for (const auto* text : { &type.name, &type.descriptiveName, &type.pluginFormatName, &type.category, &type.manufacturerName, &type.version })
            EXPECT_EQ (*text, longText.substring (0, maxKeptTypeTextLength));

        EXPECT_EQ (report.reason, (ScanReason{ "code", longText.substring (0, maxKeptReasonLength) }));
        EXPECT_EQ (report.warning, (ScanReason{ "module-missing", longText.substring (0, maxKeptReasonLength) }));
        // Of what the plug-in wrote, its last words are kept.
        EXPECT_EQ (report.standardError, (longText + " last words").getLastCharacters (maxKeptReasonLength));
        // A shortened path would name another file, so it is left whole, as is the id.
        EXPECT_EQ (type.fileOrIdentifier, "/p/A.vst3");
        EXPECT_EQ (type.uniqueId, 7);
    }

    TEST (CatalogWriter, ACatalogLargerThanItsReaderTakesIsNotWrittenAndTheMessageSaysWhatTheFileHolds)
    {
        // Only the unique name is wanted from TemporaryFile; a folder is made under it, so that
        // the test can count everything the writer leaves there.
        const juce::TemporaryFile folder;
        ASSERT_TRUE (folder.getFile().createDirectory());
        const auto file = folder.getFile().getChildFile ("catalog.xml");
        const auto text = catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" seconds=\"0.25\"");
        auto catalog = readCatalogBytes (text.data(), text.size()).catalog;
        const auto oneBundle = (juce::int64) writeAgain (catalog).size();

        // The 100 spare bytes let the first catalog through but not a second bundle, whose BUNDLE
        // and FILE elements alone take more than that.
        CatalogWriter writer (file, oneBundle + 100);
        EXPECT_EQ (writer.describeFileLeft(), "it is left as it was");
        ASSERT_TRUE (writer.write (catalog));
        const auto written = file.loadFileAsString();

        auto second = catalog.begin()->second;
        second.path = "/p/B.vst3";
        catalog[second.path] = second;

        // The refusal must come before the file is touched, which the comparison with the earlier
        // content below confirms.
        EXPECT_FALSE (writer.write (catalog));
        EXPECT_TRUE (writer.getLastError().contains ("that a catalog may take to be read again")) << writer.getLastError();
        // The message counts what is on disk, 1 bundle, not the 2 of the catalog just refused.
        EXPECT_EQ (writer.describeFileLeft(), "it holds what this run wrote last, 1 bundle, and the next run goes on from there");
        EXPECT_EQ (file.loadFileAsString(), written);
        EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
        // The count above skips hidden files, so names that begin with a dot are looked for
        // separately: a refused write may leave no half-made file under either kind of name.
        EXPECT_EQ (folder.getFile().findChildFiles (juce::File::findFilesAndDirectories, false, ".*").size(), 0);
        // Done by hand because deleting a folder as if it were a single file fails while it still
        // holds the catalog.
        folder.getFile().deleteRecursively();
    }
}
}
