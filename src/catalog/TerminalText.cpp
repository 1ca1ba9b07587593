// SPDX-License-Identifier: ISC
#include "TerminalText.h"

namespace velmora::catalog
{
namespace
{
    // Rewrites text or raw bytes so that control characters show as hex digits instead of acting
    // on the terminal. The backslash is doubled, so an escape can be told from the same characters
    // in the input. Hex values are padded to a fixed width, which makes a tab \x09.
    juce::String hexEscape (uint32_t value)
    {
        return (value > 0xff ? "\\u" + juce::String::toHexString ((int) value).paddedLeft ('0', 4)
                             : "\\x" + juce::String::toHexString ((int) value).paddedLeft ('0', 2));
    }
}

juce::String escapeForTerminal (const juce::String& text)
{
    const auto isControl = [] (juce::juce_wchar c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); };

    const auto needsEscape = [&]
    {
        for (auto characters = text.getCharPointer(); ! characters.isEmpty();)
            if (const auto c = characters.getAndAdvance(); c == '\\' || isControl (c))
                return true;

        return false;
    };

    if (! needsEscape())
        return text;

    juce::String escaped;
    // The 16 spare bytes are only a head start; the string still grows when many characters are
    // escaped.
    escaped.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto characters = text.getCharPointer(); ! characters.isEmpty();)
    {
        const auto c = characters.getAndAdvance();

        if (c == '\\')
            escaped << "\\\\";
        else if (isControl (c))
            escaped << hexEscape ((uint32_t) c);
        else
            escaped << juce::String::charToString (c);
    }

    return escaped;
}

juce::String escapeBytes (std::string_view bytes)
{
    juce::String escaped;

    for (const auto byte : bytes)
    {
        // Where char is signed, byte 0xe9 would be negative; the cast makes it 233, which is shown
        // as \xe9.
        const auto value = (unsigned char) byte;

        if (value >= 0x20 && value < 0x7f && value != '\\')
            escaped << juce::String::charToString ((juce::juce_wchar) value);
        else if (value == '\\')
            escaped << "\\\\";
        else
            escaped << hexEscape (value);
    }

    return escaped;
}
}
