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

/** Bytes that are not UTF-8, shown the same way: printable ASCII as it is, every other byte as
    \xNN. */
juce::String escapeBytes (std::string_view);
}
