// SPDX-License-Identifier: ISC
#pragma once

#include "CatalogEntry.h"

namespace velmora::catalog
{
/** Stamps what a dependency search read or looked in, with this process's LD_LIBRARY_PATH (the
    scanner's too). Empty for an empty list. */
LoaderState stampLoaderState (const std::vector<juce::String>& consulted);

/** The paths of a state, to stamp them again. */
std::vector<juce::String> getConsultedPaths (const LoaderState&);

/** Whether what the loader would find now differs from the state: a library installed or
    removed, a folder changed, the loader cache rebuilt, LD_LIBRARY_PATH set otherwise. */
bool hasLoaderStateChanged (const LoaderState&);
}
