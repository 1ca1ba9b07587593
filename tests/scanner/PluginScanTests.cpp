// SPDX-License-Identifier: ISC
#include "PluginScan.h"

#include <gtest/gtest.h>

namespace velmora
{
namespace
{
    TEST (PluginScan, GivesTheContractsLineWithItsStatusWithoutAProcess)
    {
        // Declared first so that it is destroyed last: the framework stays initialised for both
        // scans.
        const juce::ScopedJuceInitialiser_GUI framework;
        const juce::TemporaryFile notABundle (".txt");
        ASSERT_TRUE (notABundle.getFile().create());
        const juce::TemporaryFile emptyBundle (".vst3");
        ASSERT_TRUE (emptyBundle.getFile().createDirectory());

        // Both scans run while this array is being built, with the paths still on disk. Each path
        // exists, so the outcome depends on what is there: a plain file with another extension, or
        // a .vst3 directory with nothing inside.
        const std::pair<ScannerResult, ReportLine> cases[]{
            { scanPlugin (notABundle.getFile().getFullPathName()), reports::unsupportedFormat },
            { scanPlugin (emptyBundle.getFile().getFullPathName()), reports::failedToLoad },
        };

        for (const auto& [result, line] : cases)
        {
            EXPECT_EQ (result.text, juce::String (line.text));
            EXPECT_EQ (result.exitStatus, line.exitStatus);
        }

        // Here the report carries a detail, and the path is appended to the fixed text after
        // "Tried:".
        const auto invalid = reportOf (reports::invalidPath, "/no/such.vst3");
        EXPECT_EQ (invalid.text, "ERROR: Invalid or missing plugin path. Tried: /no/such.vst3");
        EXPECT_EQ (invalid.exitStatus, 1);
    }
}
}
