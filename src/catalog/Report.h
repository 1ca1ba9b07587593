// SPDX-License-Identifier: ISC
#pragma once

#include "CatalogFile.h"

namespace velmora::catalog
{
struct RunSummary
{
    double seconds = 0.0;
    int stopped = 0;      // bundles found but left unscanned by a stop signal
    int notStarted = 0;   // bundles whose scan could not be started, left for the next run
    int duplicates = 0;   // paths found that lead to a bundle already found under another
};

/** The table a person reads (outcome, types, time, path, in path order; control characters in
    paths escaped) and a summary line with the count of each outcome and the wall time. */
juce::String formatTable (const Catalog&, const RunSummary&);

/** One JSON object per bundle per line, in path order: path, outcome, types, signal when it
    crashed, seconds, whether it was examined now, the reason when it did not scan, and each
    type's description under plugins. */
juce::String formatJsonLines (const Catalog&);

/** Opens the null device on each of descriptors 0 to 2 that is closed, so that no file the run
    opens takes one of their numbers and gets the report or an error line written into it. Call
    before anything else. */
void openClosedStandardStreams();

/** Writes the whole text to standard output, waiting while a non-blocking one is full; false
    when it could not, or when standard output was closed at start. */
bool writeToStandardOutput (const juce::String&);
}
