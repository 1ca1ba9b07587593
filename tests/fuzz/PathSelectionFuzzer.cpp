// SPDX-License-Identifier: ISC
// Feeds arbitrary argument lists to the path choice. The input is split on 0x00 into arguments,
// since no argument a process receives can hold that byte. Any property that fails traps.
#include "FuzzSupport.h"
#include "PluginPath.h"

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using velmora::fuzzing::require;

namespace
{
std::vector<std::string> splitOnNul (const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments;

    if (size == 0)
        return arguments;

    const auto* const end = reinterpret_cast<const char*> (data) + size;
    auto* start = reinterpret_cast<const char*> (data);

    for (;;)
    {
        auto* stop = start;

        while (stop != end && *stop != 0)
            ++stop;

        arguments.emplace_back (start, stop);

        if (stop == end)
            return arguments;

        start = stop + 1;
    }
}

std::vector<uint32_t> codePointsOf (const juce::String& text)
{
    std::vector<uint32_t> result;

    for (auto t = text.getCharPointer(); ! t.isEmpty();)
        result.push_back ((uint32_t) t.getAndAdvance());

    return result;
}

// What the argument should decode to, from a decoder that shares no code with the framework.
// glibc's UTF-8 reader is strict: it refuses surrogates (ED A0 80), overlong forms (C0 80,
// E0 80 80, F0 8F BF BF), anything above U+10FFFF (F4 90 80 80, F5..FF leads), stray
// continuation bytes and truncated sequences, so a success here means the argument is strict
// UTF-8. It keeps a leading byte order mark as U+FEFF, as the scanner must.
std::vector<uint32_t> expectedCodePoints (const std::string& argument)
{
    static const auto converter = iconv_open ("UTF-32LE", "UTF-8");
    require (converter != (iconv_t) -1);
    iconv (converter, nullptr, nullptr, nullptr, nullptr);

    std::vector<char> output (4 * argument.size() + 4);
    auto* in = const_cast<char*> (argument.data());
    auto* out = output.data();
    auto inLeft = argument.size(), outLeft = output.size();

    std::vector<uint32_t> result;

    if (iconv (converter, &in, &inLeft, &out, &outLeft) != (size_t) -1 && inLeft == 0)
    {
        const auto* const bytes = reinterpret_cast<const unsigned char*> (output.data());

        for (size_t i = 0; i + 4 <= output.size() - outLeft; i += 4)
            result.push_back (bytes[i] | (uint32_t) bytes[i + 1] << 8 | (uint32_t) bytes[i + 2] << 16 | (uint32_t) bytes[i + 3] << 24);
    }
    else
    {
        for (const auto byte : argument)
            result.push_back ((unsigned char) byte);
    }

    return result;
}

// Whether the path choice takes this argument on its own, and so whether it may stand before
// the chosen one without changing the choice.
bool isChosenAlone (const juce::String& argument)
{
    return velmora::choosePluginPath (juce::StringArray (argument)).isNotEmpty();
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto rawArguments = splitOnNul (data, size);

    std::vector<const char*> argv{ "velmora" };

    for (const auto& raw : rawArguments)
        argv.push_back (raw.c_str());

    const auto arguments = velmora::argumentsFromCommandLine ((int) argv.size(), argv.data());
    require (arguments.size() == (int) rawArguments.size());

    for (int i = 0; i < arguments.size(); ++i)
    {
        require (arguments[i] == velmora::decodeArgument (argv[(size_t) i + 1]));
        require (codePointsOf (arguments[i]) == expectedCodePoints (rawArguments[(size_t) i]));
    }

    const auto chosen = velmora::choosePluginPath (arguments);

    if (chosen.isNotEmpty())
    {
        // On Linux and macOS a path is absolute when it starts at the root or at a home folder.
        require (juce::File::isAbsolutePath (chosen));
        require (chosen[0] == '/' || chosen[0] == '~');
        require (chosen == chosen.trim());
    }

    int chosenIndex = 0;

    while (chosenIndex < arguments.size() && ! isChosenAlone (arguments[chosenIndex]))
        ++chosenIndex;

    if (chosenIndex == arguments.size())
    {
        require (chosen.isEmpty());
        return 0;
    }

    require (chosen == velmora::choosePluginPath (juce::StringArray (arguments[chosenIndex])));
    require (arguments[chosenIndex].contains (chosen));

    // Every argument that is not a path, put again before the chosen one, changes nothing; nor
    // do a few that only look like one until they are unquoted and trimmed.
    auto notPaths = arguments;
    notPaths.addArray ({ "", " ", "\"\"", "''", " \"/x\"", "x/", "-/", "\"x/\"" });

    auto withMoreBefore = arguments;

    for (int i = notPaths.size(); --i >= 0;)
        if (! isChosenAlone (notPaths[i]))
            withMoreBefore.insert (chosenIndex, notPaths[i]);

    require (velmora::choosePluginPath (withMoreBefore) == chosen);

    // Nor does anything after it: here the whole list again, back to front.
    auto withMoreAfter = arguments;

    for (int i = arguments.size(); --i >= 0;)
        withMoreAfter.add (arguments[i]);

    withMoreAfter.add ("/");
    require (velmora::choosePluginPath (withMoreAfter) == chosen);

    return 0;
}
