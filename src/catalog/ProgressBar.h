#pragma once

#include <juce_core/juce_core.h>

namespace velmora::catalog
{
/** One line on standard error, redrawn in place: done/total, the bundle running, elapsed
    time. Draws nothing unless standard error is a terminal, so logs hold only errors. */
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
