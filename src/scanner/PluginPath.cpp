#include "PluginPath.h"

namespace velmora
{
namespace
{
    // Unicode's table of well-formed UTF-8: for each range of lead bytes, how many continuation
    // bytes follow and the range the first of them must fall in (the rest are 0x80 to 0xBF).
    // That rules out overlong forms, surrogates and anything above U+10FFFF. JUCE's own check is
    // looser: it accepts a lone 0xE9 followed by ASCII, whose byte would be lost in decoding.
    struct SequenceForm
    {
        unsigned char leadLow, leadHigh, continuationBytes, firstLow, firstHigh;
    };

    constexpr SequenceForm sequenceForms[] = {
        { 0xc2, 0xdf, 1, 0x80, 0xbf },
        { 0xe0, 0xe0, 2, 0xa0, 0xbf },
        { 0xe1, 0xec, 2, 0x80, 0xbf },
        { 0xed, 0xed, 2, 0x80, 0x9f },
        { 0xee, 0xef, 2, 0x80, 0xbf },
        { 0xf0, 0xf0, 3, 0x90, 0xbf },
        { 0xf1, 0xf3, 3, 0x80, 0xbf },
        { 0xf4, 0xf4, 3, 0x80, 0x8f },
    };

    const SequenceForm* findSequenceForm (unsigned char lead)
    {
        for (const auto& form : sequenceForms)
            if (lead >= form.leadLow && lead <= form.leadHigh)
                return &form;

        return nullptr;
    }

    bool isStrictUtf8 (const unsigned char* text)
    {
        while (*text != 0)
        {
            const auto lead = *text++;

            if (lead < 0x80)
                continue;

            const auto* form = findSequenceForm (lead);

            if (form == nullptr)
                return false;

            // A terminating zero fails the range test, so this never reads past the end.
            for (int i = 0; i < form->continuationBytes; ++i)
            {
                const auto next = *text++;
                const auto low = i == 0 ? form->firstLow : 0x80;
                const auto high = i == 0 ? form->firstHigh : 0xbf;

                if (next < low || next > high)
                    return false;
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
