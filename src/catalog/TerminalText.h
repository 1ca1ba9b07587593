// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace velmora::catalog
{
/** A name as a terminal should show it: control characters (C0, DEL, C1), which could move the
    cursor or change colours, as \xNN, and a backslash as \\, so the text shown is never mistaken
    for another. */
juce::String escapeForTerminal (const juce::String&);

/** The columns a terminal gives a character of text escaped as above (which holds no control
    character): 2 for East Asian wide and fullwidth characters, 0 for combining marks and
    zero-width format characters, 1 for every other. Built in rather than the C library's
    wcwidth, which knows nothing but ASCII in the C locale that a service or a script may run in. */
int getDisplayWidth (juce::juce_wchar);

/** The columns a terminal gives the text: the sum of its characters'. */
int getDisplayWidth (const juce::String&);

/** Bytes that are not UTF-8, shown the same way: printable ASCII as it is, every other byte as
    \xNN. */
juce::String escapeBytes (std::string_view);
}
