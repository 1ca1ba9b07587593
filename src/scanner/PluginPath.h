// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{
/** Turns one command-line argument into a string. Valid UTF-8 is decoded as UTF-8, which is
    how Linux and macOS hand over file names; anything else is read one character per byte,
    so that no argument is lost or altered beyond recognition.
*/
juce::String decodeArgument (const char* argument);

/** The arguments after the program's own name, in order, each through decodeArgument. */
juce::StringArray argumentsFromCommandLine (int argc, const char* const* argv);

/** The first argument that, unquoted and then trimmed, is an absolute path; empty if none is. */
juce::String choosePluginPath (const juce::StringArray& arguments);

/** The path with a leading "~" or "~user" replaced by that home folder, once; any other path
    as it is.
*/
juce::String expandHomeFolder (const juce::String& pluginPath);

/** True when the path is not empty and names an existing file or directory. */
bool pluginPathExists (const juce::String& pluginPath);
}
