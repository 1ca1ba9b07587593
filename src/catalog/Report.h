#pragma once

#include "CatalogFile.h"

namespace velmora::catalog
{
struct RunSummary
{
    double seconds = 0.0;
    int notCataloged = 0; // bundles found but left unscanned by an interruption
};

/** The table a person reads (outcome, types, time, path, in path order) and a summary line
    with the count of each outcome and the wall time. */
juce::String formatTable (const Catalog&, const RunSummary&);

/** One JSON object per bundle per line, in path order: path, outcome, types, signal when it
    crashed, seconds. */
juce::String formatJsonLines (const Catalog&);

/** Writes the whole text to standard output; false when it could not. */
bool writeToStandardOutput (const juce::String&);
}
