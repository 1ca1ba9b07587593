// SPDX-License-Identifier: ISC
#pragma once

#include <velmora_host/velmora_host.h>
#include <velmora_host/contract/velmora_ModuleInformation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>
#include <thread>

namespace velmora::testing
{
// Given by ctest: the scanner this build made, and the folder of fixtures it built.
inline juce::File fileFromEnvironment (const char* name)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {});
    EXPECT_TRUE (value.isNotEmpty()) << name << " is not set";
    return juce::File (value);
}

inline juce::File scannerFile() { return fileFromEnvironment ("VELMORA"); }
inline juce::File fixturesFolder() { return fileFromEnvironment ("VELMORA_FIXTURES"); }

// Elements nested this deep: <A><A>...</A></A>.
inline std::string nested (int depth)
{
    std::string text;

    for (int i = 0; i < depth; ++i)
        text += "<A>";

    for (int i = 0; i < depth; ++i)
        text += "</A>";

    return text;
}

// The sanitizer build reports a crash itself and exits, instead of dying by the signal.
inline bool isSanitized() { return juce::SystemStats::getEnvironmentVariable ("VELMORA_SANITIZED", {}).isNotEmpty(); }

// A zombie that nobody has reaped yet counts as gone: it runs no more code and holds nothing.
inline bool isRunning (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();

    if (stat.isEmpty())
        return false;

    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return ! (state.startsWithChar ('Z') || state.startsWithChar ('X'));
}

// SIGKILL takes effect a moment after it is sent; a few seconds is only a guard against a hang.
inline bool endsSoon (int pid)
{
    for (int i = 0; i < 200 && isRunning (pid); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return ! isRunning (pid);
}

inline int readPid (const juce::File& file)
{
    for (int i = 0; i < 200 && file.getSize() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return file.loadFileAsString().trim().getIntValue();
}

inline void killIfRunning (int pid)
{
    if (pid > 0 && isRunning (pid))
        ::kill (pid, SIGKILL);
}

inline std::string textOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}
}
