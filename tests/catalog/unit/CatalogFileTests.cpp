// SPDX-License-Identifier: ISC
#include "CatalogFile.h"

#include <gtest/gtest.h>

namespace velmora::catalog
{
namespace
{
    using State = ReadCatalog::State;

    std::string catalogWith (const std::string& bundleAttributes, const std::string& fileAttributes = "name=\"Contents/x86_64-linux/A.so\" size=\"10\" modified=\"-5\"",
                             const std::string& moreElements = {}, const std::string& moreChildren = {})
    {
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

    TEST (ReadCatalogBytes, KeepsOnlyEntriesThatHoldTogether)
    {
        const std::pair<const char*, std::string> kept[]{
            { "whole", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" seconds=\"0.25\"") },
            { "no seconds", catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\"") },
        };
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

    std::string writeAgain (Catalog catalog)
    {
        return formatCatalogText (catalog);
    }

    // What one run writes, the next reads back whole: every field an entry keeps.
    TEST (ReadCatalogBytes, WhatIsWrittenReadsBackTheSame)
    {
        const std::string file = "name=\"Contents/x86_64-linux/A.so\" size=\"10\" modified=\"-5\"";
        const std::string scanner = R"(<SCANNER id="k1" path="/usr/bin/velmora" size="1000" modified="-7" buildId="ab12"/>)";
        const std::string loaderFiles = R"(      <LOADER_FILE name="/usr/lib/x86_64-linux-gnu" size="4096" modified="12"/>)"
                                        "\r\n" R"(      <LOADER_FILE name="/usr/lib/libx.so.1" size="-1" modified="0"/>)" "\r\n";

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
                  EXPECT_EQ (entry.report.seconds, 0.25);
                  EXPECT_EQ (entry.stamps, (std::vector<FileStamp> { { "Contents/x86_64-linux/A.so", 10, -5 } }));
                  EXPECT_EQ (entry.report.types.at (0).name, "A");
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
            ASSERT_EQ (first.catalog.size(), 1u) << c.name;
            c.check (first.catalog.begin()->second);

            const auto written = writeAgain (first.catalog);
            const auto second = readCatalogBytes (written.data(), written.size());
            ASSERT_EQ (second.catalog.size(), 1u) << c.name << "\n" << written;
            c.check (second.catalog.begin()->second);
            EXPECT_EQ (writeAgain (second.catalog), written) << c.name;
        }
    }

    TEST (KeepWithinBounds, CutsEachTextOfATypeTheReasonTheWarningAndStandardErrorAndNothingElse)
    {
        const auto longText = juce::String::repeatedString ("N", 100000);
        ScanReport report;
        report.outcome = ScanOutcome::scanned;
        report.reason = { "code", longText };
        report.warning = { "module-missing", longText };
        report.standardError = "first words " + longText + " last words";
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
        EXPECT_EQ (type.fileOrIdentifier, "/p/A.vst3");
        EXPECT_EQ (type.uniqueId, 7);
    }

    TEST (CatalogWriter, ACatalogLargerThanItsReaderTakesIsNotWrittenAndTheMessageSaysWhatTheFileHolds)
    {
        const juce::TemporaryFile folder;
        ASSERT_TRUE (folder.getFile().createDirectory());
        const auto file = folder.getFile().getChildFile ("catalog.xml");
        const auto text = catalogWith ("path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" seconds=\"0.25\"");
        auto catalog = readCatalogBytes (text.data(), text.size()).catalog;
        const auto oneBundle = (juce::int64) writeAgain (catalog).size();

        CatalogWriter writer (file, oneBundle + 100);
        EXPECT_EQ (writer.describeFileLeft(), "it is left as it was");
        ASSERT_TRUE (writer.write (catalog));
        const auto written = file.loadFileAsString();

        auto second = catalog.begin()->second;
        second.path = "/p/B.vst3";
        catalog[second.path] = second;

        EXPECT_FALSE (writer.write (catalog));
        EXPECT_TRUE (writer.getLastError().contains ("that a catalog may take to be read again")) << writer.getLastError();
        EXPECT_EQ (writer.describeFileLeft(), "it holds what this run wrote last, 1 bundle, and the next run goes on from there");
        EXPECT_EQ (file.loadFileAsString(), written);
        EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
        EXPECT_EQ (folder.getFile().findChildFiles (juce::File::findFilesAndDirectories, false, ".*").size(), 0);
        folder.getFile().deleteRecursively();
    }
}
}
