// SPDX-License-Identifier: ISC
#include "LoaderState.h"

#include <cstdlib>
#include <sys/stat.h>

namespace velmora::catalog
{
namespace
{
    // A folder's time changes when a file in it is added, removed or renamed; a library's when
    // it is replaced in place. Links are followed, as the loader follows them.
    FileStamp stampPath (const juce::String& path)
    {
        struct stat info
        {
        };

        if (::stat (path.toRawUTF8(), &info) != 0)
            return { path, -1, 0 };

        return { path, (juce::int64) info.st_size, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
    }

    juce::String getLibraryPath()
    {
        const auto* value = std::getenv ("LD_LIBRARY_PATH");
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }
}

LoaderState stampLoaderState (const std::vector<juce::String>& consulted)
{
    LoaderState state;

    if (consulted.empty())
        return state;

    state.libraryPath = getLibraryPath();

    for (size_t i = 0; i < consulted.size() && i < LoaderState::maxFiles; ++i)
        state.files.push_back (stampPath (consulted[i]));

    return state;
}

std::vector<juce::String> getConsultedPaths (const LoaderState& state)
{
    std::vector<juce::String> paths;

    for (const auto& file : state.files)
        paths.push_back (file.name);

    return paths;
}

bool hasLoaderStateChanged (const LoaderState& state)
{
    return ! state.isEmpty() && stampLoaderState (getConsultedPaths (state)) != state;
}
}
