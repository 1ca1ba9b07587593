// SPDX-License-Identifier: ISC
#include "TerminalText.h"

#include <algorithm>
#include <iterator>

namespace velmora::catalog
{
namespace
{
    struct CodePoints
    {
        juce::juce_wchar first, last;
    };

    // Drawn in no column of their own: the blocks of combining marks, the voiced sound marks of
    // decomposed kana, the zero-width spaces, joiners and direction marks, and the variation
    // selectors but the one that asks for an emoji, which many terminals then draw two columns
    // wide. The marks of other scripts count one column each: a line holding them is shorter
    // than it could be, never longer than the terminal.
    // clang-format off
    constexpr CodePoints zeroWidth[]{
        { 0x0300, 0x036F }, { 0x0483, 0x0489 }, { 0x1AB0, 0x1AFF }, { 0x1DC0, 0x1DFF }, { 0x200B, 0x200F },
        { 0x202A, 0x202E }, { 0x2060, 0x206F }, { 0x20D0, 0x20FF }, { 0x3099, 0x309A }, { 0xFE00, 0xFE0E },
        { 0xFE20, 0xFE2F }, { 0xFEFF, 0xFEFF }, { 0xE0001, 0xE0001 }, { 0xE0020, 0xE007F }, { 0xE0100, 0xE01EF }
    };

    // East Asian Width W and F (Unicode 14's EastAsianWidth.txt), the unassigned code points
    // between two wide ones counted in, and whole blocks and planes where later versions add
    // wide characters. A wide character missing here would make a line longer than the
    // terminal, so where the table is unsure it counts two.
    constexpr CodePoints wide[]{
        { 0x1100, 0x115F }, { 0x231A, 0x231B }, { 0x2329, 0x232A }, { 0x23E9, 0x23EC }, { 0x23F0, 0x23F0 },
        { 0x23F3, 0x23F3 }, { 0x25FD, 0x25FE }, { 0x2614, 0x2615 }, { 0x2648, 0x2653 }, { 0x267F, 0x267F },
        { 0x2693, 0x2693 }, { 0x26A1, 0x26A1 }, { 0x26AA, 0x26AB }, { 0x26BD, 0x26BE }, { 0x26C4, 0x26C5 },
        { 0x26CE, 0x26CE }, { 0x26D4, 0x26D4 }, { 0x26EA, 0x26EA }, { 0x26F2, 0x26F3 }, { 0x26F5, 0x26F5 },
        { 0x26FA, 0x26FA }, { 0x26FD, 0x26FD }, { 0x2705, 0x2705 }, { 0x270A, 0x270B }, { 0x2728, 0x2728 },
        { 0x274C, 0x274C }, { 0x274E, 0x274E }, { 0x2753, 0x2755 }, { 0x2757, 0x2757 }, { 0x2795, 0x2797 },
        { 0x27B0, 0x27B0 }, { 0x27BF, 0x27BF }, { 0x2B1B, 0x2B1C }, { 0x2B50, 0x2B50 }, { 0x2B55, 0x2B55 },
        { 0x2E80, 0x303E }, { 0x3041, 0x3247 }, { 0x3250, 0x4DBF }, { 0x4E00, 0xA4C6 }, { 0xA960, 0xA97C },
        { 0xAC00, 0xD7A3 }, { 0xF900, 0xFAD9 }, { 0xFE10, 0xFE19 }, { 0xFE30, 0xFE6B }, { 0xFF01, 0xFF60 },
        { 0xFFE0, 0xFFE6 }, { 0x16FE0, 0x1B2FB }, { 0x1D300, 0x1D376 }, { 0x1F004, 0x1F004 }, { 0x1F0CF, 0x1F0CF },
        { 0x1F18E, 0x1F18E }, { 0x1F191, 0x1F19A }, { 0x1F200, 0x1F320 }, { 0x1F32D, 0x1F335 }, { 0x1F337, 0x1F37C },
        { 0x1F37E, 0x1F393 }, { 0x1F3A0, 0x1F3CA }, { 0x1F3CF, 0x1F3D3 }, { 0x1F3E0, 0x1F3F0 }, { 0x1F3F4, 0x1F3F4 },
        { 0x1F3F8, 0x1F43E }, { 0x1F440, 0x1F440 }, { 0x1F442, 0x1F4FC }, { 0x1F4FF, 0x1F53D }, { 0x1F54B, 0x1F54E },
        { 0x1F550, 0x1F567 }, { 0x1F57A, 0x1F57A }, { 0x1F595, 0x1F596 }, { 0x1F5A4, 0x1F5A4 }, { 0x1F5FB, 0x1F64F },
        { 0x1F680, 0x1F6C5 }, { 0x1F6CC, 0x1F6CC }, { 0x1F6D0, 0x1F6D2 }, { 0x1F6D5, 0x1F6DF }, { 0x1F6EB, 0x1F6EC },
        { 0x1F6F4, 0x1F6FC }, { 0x1F7E0, 0x1F7F0 }, { 0x1F90C, 0x1F93A }, { 0x1F93C, 0x1F945 }, { 0x1F947, 0x1F9FF },
        { 0x1FA70, 0x1FAFF }, { 0x20000, 0x3FFFD }
    };
    // clang-format on

    // The search below needs each table in order, its ranges apart.
    template <size_t size>
    constexpr bool isInOrder (const CodePoints (&ranges)[size])
    {
        for (size_t i = 0; i < size; ++i)
            if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last >= ranges[i].first))
                return false;

        return true;
    }

    static_assert (isInOrder (zeroWidth) && isInOrder (wide));

    template <size_t size>
    bool contains (const CodePoints (&ranges)[size], juce::juce_wchar c)
    {
        const auto endsBefore = [] (const CodePoints& range, juce::juce_wchar value) { return range.last < value; };
        const auto range = std::lower_bound (std::begin (ranges), std::end (ranges), c, endsBefore);
        return range != std::end (ranges) && range->first <= c;
    }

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

int getDisplayWidth (juce::juce_wchar c)
{
    if (contains (zeroWidth, c))
        return 0;

    return contains (wide, c) ? 2 : 1;
}

int getDisplayWidth (const juce::String& text)
{
    auto columns = 0;

    for (auto characters = text.getCharPointer(); ! characters.isEmpty();)
        columns += getDisplayWidth (characters.getAndAdvance());

    return columns;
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
