// SPDX-License-Identifier: ISC
#pragma once

// The check that module-information text passes before the framework's JSON parser reads it.
// Plain C++, so that the scanner applies it and a host can name the rule a bundle broke.

#include "velmora_StrictUtf8.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora
{
/** The largest module-information file the scan reads. A type takes about 700 bytes of it, so
    this holds some 20,000 types; the framework's parse needs several times the file's size. */
inline constexpr size_t maxModuleInformationSize = (size_t) 16 * 1024 * 1024;

/** How deeply arrays and objects may nest in a module-information file; real ones nest 4 deep. */
inline constexpr int maxModuleInformationDepth = 16;

namespace moduleInformationDetail
{
    // The JSON5 that the framework's parser reads: strings in either quote, with escapes, and
    // both kinds of comment, where brackets are text.
    inline int deepestNesting (const char* text, size_t size)
    {
        static constexpr auto isMarkup = []
        {
            std::array<bool, 256> table {};

            for (const auto c : std::string_view ("\"'/[]{}"))
                table[(unsigned char) c] = true;

            return table;
        }();

        int depth = 0, deepest = 0;

        for (size_t i = 0; i < size; ++i)
        {
            const auto c = text[i];

            if (! isMarkup[(unsigned char) c])
                continue;

            const auto next = i + 1 < size ? text[i + 1] : 0;

            if (c == '"' || c == '\'')
            {
                for (++i; i < size && text[i] != c; ++i)
                    if (text[i] == '\\')
                        ++i;
            }
            else if (c == '/' && next == '/')
            {
                while (i < size && text[i] != '\n')
                    ++i;
            }
            else if (c == '/' && next == '*')
            {
                for (i += 2; i + 1 < size && ! (text[i] == '*' && text[i + 1] == '/'); ++i)
                {
                }

                ++i;
            }
            else if (c == '[' || c == '{')
            {
                deepest = depth + 1 > deepest ? depth + 1 : deepest;
                ++depth;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }

        return deepest;
    }

    // The framework's parser looks a byte or more ahead while it reads a number, a comment's
    // opening or a keyword, without checking for the end of its text, which is not terminated.
    // Text that ends in white space or in a closing brace leaves it nothing to look ahead for.
    inline bool endsSafely (const char* text, size_t size)
    {
        if (size == 0)
            return true;

        const auto last = text[size - 1];
        return last == '}' || last == ' ' || last == '\t' || last == '\r' || last == '\n';
    }
}

/** The rule that module-information text breaks, or nullptr when the framework's parser may read
    it: strict UTF-8 (its string handling writes past its buffer on overlong forms), nested no
    deeper than maxModuleInformationDepth (its parser recurses once per level; brackets inside
    strings and comments do not count), and ending in white space or a closing brace (the parser
    reads past the end of text that stops inside a number, a keyword or a comment's opening). */
inline const char* findModuleInformationProblem (const char* text, size_t size)
{
    if (size > maxModuleInformationSize)
        return "it is larger than 16 MiB";

    if (! isStrictUtf8 (text, size))
        return "it is not well-formed UTF-8";

    if (moduleInformationDetail::deepestNesting (text, size) > maxModuleInformationDepth)
        return "its arrays and objects nest more than 16 deep";

    if (! moduleInformationDetail::endsSafely (text, size))
        return "it does not end in white space or a closing brace";

    return nullptr;
}

inline bool isSafeModuleInformation (const char* text, size_t size)
{
    return findModuleInformationProblem (text, size) == nullptr;
}
}
