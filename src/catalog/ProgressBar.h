// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>

namespace velmora::catalog
{
/** The text wider than maxColumns (as getDisplayWidth counts them) with its middle replaced by
    "...", to at most maxColumns: cut between whole characters, a combining mark kept with the
    character it belongs to, so a wide character may leave one column unused. */
juce::String shortenInTheMiddle (const juce::String& text, int maxColumns);

/** The progress line for a terminal of this many columns: never wider than columns - 1, the
    bar narrowed first and the bundle's name shortened in its middle. */
juce::String formatProgressLine (int done, int total, const juce::String& running, double seconds, int columns);

/** One line on standard error, redrawn in place: done/total, the bundle running, elapsed
    time, fitted to the terminal's width as it is at each draw. Draws nothing unless standard
    error is a terminal that can redraw a line (not TERM=dumb), so logs hold only errors. */
class ProgressBar
{
public:
    ProgressBar();
    ~ProgressBar();

    void draw (int done, int total, const juce::String& running, double seconds);
    void clear();

private:
    const bool enabled;
    bool drawn = false;
};
}
