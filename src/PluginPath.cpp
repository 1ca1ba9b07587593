#include "PluginPath.h"

namespace velmora
{
namespace
{
    // Strict UTF-8: every lead byte followed by the right number of continuation bytes, no
    // overlong forms, no surrogates and nothing above U+10FFFF. JUCE's own check is looser: it
    // accepts a lone 0xE9 followed by ASCII, which would then lose the byte when decoded.
    bool isStrictUtf8 (const unsigned char* text)
    {
        while (*text != 0)
        {
            const auto lead = *text++;

            if (lead < 0x80)
                continue;

            int continuationBytes = 0;
            unsigned char lowest = 0x80, highest = 0xbf; // bounds of the first continuation byte

            if (lead >= 0xc2 && lead <= 0xdf)       { continuationBytes = 1; }
            else if (lead == 0xe0)                  { continuationBytes = 2; lowest = 0xa0; }
            else if (lead == 0xed)                  { continuationBytes = 2; highest = 0x9f; }
            else if (lead >= 0xe1 && lead <= 0xef)  { continuationBytes = 2; }
            else if (lead == 0xf0)                  { continuationBytes = 3; lowest = 0x90; }
            else if (lead == 0xf4)                  { continuationBytes = 3; highest = 0x8f; }
            else if (lead >= 0xf1 && lead <= 0xf3)  { continuationBytes = 3; }
            else                                    { return false; }

            for (int i = 0; i < continuationBytes; ++i)
            {
                const auto next = *text++;

                if (next < lowest || next > highest)
                    return false;

                lowest = 0x80;
                highest = 0xbf;
            }
        }

        return true;
    }
}

juce::String decodeArgument (const char* argument)
{
    if (isStrictUtf8 (reinterpret_cast<const unsigned char*> (argument)))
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

bool pluginPathExists (const juce::String& pluginPath)
{
    return pluginPath.isNotEmpty() && juce::File (pluginPath).exists();
}
}
