// SPDX-License-Identifier: ISC
#pragma once

namespace velmora::byteRuns
{
/** Eight bytes of text read as one word, to be looked at all at once: the readers of outside
    text and the writers of JSON pass runs of plain characters eight bytes at a time. */
inline std::uint64_t load (const char* bytes)
{
    std::uint64_t word;
    std::memcpy (&word, bytes, sizeof (word));
    return word;
}

inline constexpr std::uint64_t ones = 0x0101010101010101ull, highBits = 0x8080808080808080ull;

/** Whether one of the eight bytes is below the bound (at most 0x80). */
inline bool holdsBelow (std::uint64_t word, unsigned char bound)
{
    return ((word - ones * bound) & ~word & highBits) != 0;
}

/** Whether one of the eight bytes is this one. */
inline bool holds (std::uint64_t word, unsigned char byte)
{
    return holdsBelow (word ^ (ones * byte), 1);
}
}
