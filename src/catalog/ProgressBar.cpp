// SPDX-License-Identifier: ISC
#include "ProgressBar.h"

#include "TerminalText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::catalog
{
namespace
{
    // A terminal that cannot move the cursor back gets no line at all: logs hold only errors.
    bool canRedrawInPlace()
    {
        const auto* term = std::getenv ("TERM");
        return isatty (STDERR_FILENO) == 1 && ! (term != nullptr && std::strcmp (term, "dumb") == 0);
    }

    // Asked at every draw, so a window made narrower mid-run is followed at once.
    int getTerminalColumns()
    {
        winsize size {};

        if (::ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;

        return 80;
    }
}

juce::String shortenInTheMiddle (const juce::String& text, int maxLength)
{
    if (text.length() <= maxLength)
        return text;

    if (maxLength < 3)
        return text.substring (0, juce::jmax (0, maxLength));

    const auto kept = maxLength - 3;
    return text.substring (0, kept - kept / 2) + "..." + text.substring (text.length() - kept / 2);
}

juce::String formatProgressLine (int done, int total, const juce::String& running, double seconds, int columns)
{
    // The last column is left empty: a line that reaches it wraps on some terminals.
    const auto room = juce::jmax (1, columns - 1);
    const auto elapsed = (int) seconds;
    const auto counts = juce::String (done) + "/" + juce::String (total) + "  " + juce::String::formatted ("%d:%02d", elapsed / 60, elapsed % 60);
    const auto barWidth = juce::jlimit (0, 30, (room - counts.length() - 3) / 3);
    const auto filled = total > 0 ? barWidth * juce::jlimit (0, total, done) / total : barWidth;

    auto line = barWidth > 0 ? "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", barWidth - filled) + "] " : juce::String();
    line << counts;

    const auto name = escapeForTerminal (juce::File::createFileWithoutCheckingPath (running).getFileName());
    const auto nameRoom = room - line.length() - 2;

    if (name.isNotEmpty() && nameRoom >= 5)
        line << "  " << shortenInTheMiddle (name, nameRoom);

    return shortenInTheMiddle (line, room);
}

ProgressBar::ProgressBar()
    : enabled (canRedrawInPlace())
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

    const auto line = formatProgressLine (done, total, running, seconds, getTerminalColumns());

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
