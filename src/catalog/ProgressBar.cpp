#include "ProgressBar.h"

#include "TerminalText.h"

#include <cstdio>
#include <unistd.h>

namespace velmora::catalog
{
ProgressBar::ProgressBar()
    : enabled (isatty (STDERR_FILENO) == 1)
{
}

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::draw (int done, int total, const juce::String& running, double seconds)
{
    if (! enabled)
        return;

    constexpr int width = 30;
    const auto filled = total > 0 ? width * done / total : width;
    const auto elapsed = (int) seconds;
    const auto name = escapeForTerminal (juce::File::createFileWithoutCheckingPath (running).getFileName());

    const auto line = "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", width - filled) + "] " + juce::String (done) + "/" + juce::String (total) + "  " + juce::String::formatted ("%d:%02d", elapsed / 60, elapsed % 60) + (name.isNotEmpty() ? "  " + name : juce::String());

    // Carriage return and erase-to-end-of-line redraw the one line in place.
    std::fprintf (stderr, "\r%s\x1b[K", line.toRawUTF8());
    std::fflush (stderr);
    drawn = true;
}

void ProgressBar::clear()
{
    if (! drawn)
        return;

    std::fputs ("\r\x1b[K", stderr);
    std::fflush (stderr);
    drawn = false;
}
}
