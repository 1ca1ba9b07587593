// SPDX-License-Identifier: ISC
#pragma once

// Well-formed UTF-8, as Unicode's table defines it. Plain C++, so that the scanner can use it
// without compiling the host module. The framework's own check is looser: it does not look at
// the bytes that continue a sequence, and its strings then read past a cut one.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora
{
namespace strictUtf8Detail
{
    // For each range of lead bytes, how many continuation bytes follow and the range the first
    // of them must fall in (the rest are 0x80 to 0xBF).
    struct SequenceForm
    {
        unsigned char leadLow, leadHigh, continuationBytes, firstLow, firstHigh;
    };

    inline constexpr SequenceForm sequenceForms[] = {
        { 0xc2, 0xdf, 1, 0x80, 0xbf },
        { 0xe0, 0xe0, 2, 0xa0, 0xbf },
        { 0xe1, 0xec, 2, 0x80, 0xbf },
        { 0xed, 0xed, 2, 0x80, 0x9f },
        { 0xee, 0xef, 2, 0x80, 0xbf },
        { 0xf0, 0xf0, 3, 0x90, 0xbf },
        { 0xf1, 0xf3, 3, 0x80, 0xbf },
        { 0xf4, 0xf4, 3, 0x80, 0x8f },
    };

    inline const SequenceForm* findSequenceForm (unsigned char lead)
    {
        for (const auto& form : sequenceForms)
            if (lead >= form.leadLow && lead <= form.leadHigh)
                return &form;

        return nullptr;
    }
}

/** True when the bytes are well-formed UTF-8 by Unicode's table: no overlong forms, no
    surrogates, nothing above U+10FFFF, no sequence cut short. A zero byte counts as text.
*/
inline bool isStrictUtf8 (const char* data, size_t size)
{
    const auto* text = reinterpret_cast<const unsigned char*> (data);
    const auto* end = text + size;

    while (text < end)
    {
        // Most text is ASCII: take it eight bytes at a time.
        if (end - text >= 8)
        {
            uint64_t word;
            std::memcpy (&word, text, sizeof (word));

            if ((word & 0x8080808080808080u) == 0)
            {
                text += 8;
                continue;
            }
        }

        const auto lead = *text++;

        if (lead < 0x80)
            continue;

        const auto* form = strictUtf8Detail::findSequenceForm (lead);

        if (form == nullptr || end - text < form->continuationBytes)
            return false;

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
