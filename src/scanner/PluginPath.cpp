// SPDX-License-Identifier: ISC
#include "PluginPath.h"

#include <velmora_StrictUtf8.h>

namespace velmora
{
juce::String decodeArgument (const char* argument)
{
    // JUCE's own check is looser: it accepts a lone 0xE9 followed by ASCII, whose byte would be
    // lost in decoding.
    if (isStrictUtf8 (argument, std::strlen (argument)))
        return juce::String::fromUTF8 (argument);

    return juce::String (juce::CharPointer_ASCII (argument));
}

juce::StringArray argumentsFromCommandLine (int argc, const char* const* argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (decodeArgument (argv[i]));

    return arguments;
}

juce::String choosePluginPath (const juce::StringArray& arguments)
{
    for (const auto& argument : arguments)
    {
        const auto candidate = argument.unquoted().trim();

        if (juce::File::isAbsolutePath (candidate))
            return candidate;
    }

    return {};
}

juce::String expandHomeFolder (const juce::String& pluginPath)
{
    if (! pluginPath.startsWithChar ('~'))
        return pluginPath;

    // juce::File resolves "~" and "~user" the way a shell does; the rest stays as chosen, a
    // trailing separator included.
    const auto homeEnd = pluginPath.indexOfChar ('/');
    const auto home = homeEnd < 0 ? pluginPath : pluginPath.substring (0, homeEnd);
    const auto rest = homeEnd < 0 ? juce::String() : pluginPath.substring (homeEnd);
    return juce::File (home).getFullPathName() + rest;
}

bool pluginPathExists (const juce::String& pluginPath)
{
    return pluginPath.isNotEmpty() && juce::File (pluginPath).exists();
}
}
