// SPDX-License-Identifier: ISC
#pragma once

// The check that module-information text passes before the framework's JSON parser reads it.
// Plain C++, so that the scanner applies it and a host can name the rule a bundle broke.

#include "velmora_BundleLayout.h"
#include "velmora_StrictUtf8.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#if ! defined(_WIN32)
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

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

#if ! defined(_WIN32)
/** What the module-information files of a bundle come to, as the scan reads them. */
struct ModuleInformationFiles
{
    bool found = false;         // at least one is there and passes
    const char* place = nullptr; // the first that does not pass (bundleLayout::moduleInformationFiles)
    std::string problem;        // and why: the rule it breaks, or why it cannot be read
};

/** Each place the framework looks for module information, in its order: a place that cannot be
    reached (missing, a path through a file, no permission) is passed over, as the framework's own
    existence test passes it over; one that is there must be a regular file after following
    links, opened without blocking (a FIFO cannot stall the scan) and read whole, and its text
    must pass findModuleInformationProblem. */
inline ModuleInformationFiles checkModuleInformationFiles (const std::string& bundlePath)
{
    ModuleInformationFiles result;

    for (const auto* place : bundleLayout::moduleInformationFiles)
    {
        const auto path = bundlePath + "/" + place;
        struct stat info {};

        if (::stat (path.c_str(), &info) != 0)
            continue;

        const auto refuse = [&] (std::string problem)
        {
            result.place = place;
            result.problem = std::move (problem);
            return result;
        };

        if (! S_ISREG (info.st_mode))
            return refuse ("it is not a regular file");

        const auto fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

        if (fd < 0)
            return refuse (std::strerror (errno));

        std::string text;
        const char* problem = nullptr;
        auto error = 0;

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
            problem = "it is not a regular file";
        else if ((size_t) info.st_size > maxModuleInformationSize)
            problem = "it is larger than 16 MiB";
        else
            text.resize ((size_t) info.st_size);

        for (size_t done = 0; problem == nullptr && error == 0 && done < text.size();)
        {
            const auto got = ::read (fd, text.data() + done, text.size() - done);

            if (got > 0)
                done += (size_t) got;
            else if (got == 0)
                text.resize (done);
            else if (errno != EINTR)
                error = errno;
        }

        ::close (fd);

        if (error != 0)
            return refuse (std::strerror (error));

        if (problem == nullptr)
            problem = findModuleInformationProblem (text.data(), text.size());

        if (problem != nullptr)
            return refuse (problem);

        result.found = true;
    }

    return result;
}
#endif
}
