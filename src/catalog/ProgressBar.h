// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>

namespace velmora::catalog
{
/** The text longer than maxLength with its middle replaced by "...", to exactly maxLength. */
juce::String shortenInTheMiddle (const juce::String& text, int maxLength);

/** The progress line for a terminal of this many columns: never longer than columns - 1, the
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
