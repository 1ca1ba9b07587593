#pragma once

#include "CatalogFile.h"

namespace velmora::catalog
{
struct RunSummary
{
    double seconds = 0.0;
    int stopped = 0;      // bundles found but left unscanned by a stop signal
    int notStarted = 0;   // bundles whose scan could not be started, left for the next run
};

/** The table a person reads (outcome, types, time, path, in path order; control characters in
    paths escaped) and a summary line with the count of each outcome and the wall time. */
juce::String formatTable (const Catalog&, const RunSummary&);

/** One JSON object per bundle per line, in path order: path, outcome, types, signal when it
    crashed, seconds. */
juce::String formatJsonLines (const Catalog&);

/** Writes the whole text to standard output, waiting while a non-blocking one is full; false
    when it could not. */
bool writeToStandardOutput (const juce::String&);
}
