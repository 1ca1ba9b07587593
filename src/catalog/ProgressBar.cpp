// SPDX-License-Identifier: ISC
#include "ProgressBar.h"

#include "TerminalText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>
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

juce::String shortenInTheMiddle (const juce::String& text, int maxColumns)
{
    std::vector<int> widths;

    for (auto characters = text.getCharPointer(); ! characters.isEmpty();)
        widths.push_back (getDisplayWidth (characters.getAndAdvance()));

    if (std::accumulate (widths.begin(), widths.end(), 0) <= maxColumns)
        return text;

    // Whole characters from the start while they fit, each with the marks that follow it: how
    // many, and the columns left over. A wide character that does not fit is left out, never
    // drawn half.
    const auto fromStart = [&widths] (int room)
    {
        size_t count = 0;

        for (; count < widths.size() && widths[count] <= room; ++count)
            room -= widths[count];

        return std::pair (count, room);
    };

    if (maxColumns < 3)
        return text.substring (0, (int) fromStart (maxColumns).first);

    // The tail, taken the same way from the end, gets what the head left over.
    const auto kept = maxColumns - 3;
    const auto [head, headLeftOver] = fromStart (kept - kept / 2);
    auto tailRoom = kept / 2 + headLeftOver;
    auto tail = widths.size();

    for (auto start = tail; start > head;)
    {
        auto base = start - 1;

        while (base > head && widths[base] == 0)
            --base;

        if (widths[base] > tailRoom)
            break;

        tailRoom -= widths[base];
        tail = start = base;
    }

    return text.substring (0, (int) head) + "..." + text.substring ((int) tail);
}

juce::String formatProgressLine (int done, int total, const juce::String& running, double seconds, int columns)
{
    // The last column is left empty: a line that reaches it wraps on some terminals.
    const auto room = juce::jmax (1, columns - 1);
    const auto elapsed = (int) seconds;
    const auto counts = juce::String (done) + "/" + juce::String (total) + "  " + juce::String::formatted ("%d:%02d", elapsed / 60, elapsed % 60);
    const auto barWidth = juce::jlimit (0, 30, (room - getDisplayWidth (counts) - 3) / 3);
    const auto filled = total > 0 ? barWidth * juce::jlimit (0, total, done) / total : barWidth;

    auto line = barWidth > 0 ? "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", barWidth - filled) + "] " : juce::String();
    line << counts;

    const auto name = escapeForTerminal (juce::File::createFileWithoutCheckingPath (running).getFileName());
    const auto nameRoom = room - getDisplayWidth (line) - 2;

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
