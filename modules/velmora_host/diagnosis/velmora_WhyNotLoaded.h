// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** Why the scanner could not load the plug-in at this path, found without running any of its
    code here: from the bundle's files (the module-information check, the module that this machine
    would load, its ELF headers and exported symbols), then from the system's loader tracing the
    module's dependencies in a child process. When all of that is in place, the reason says the
    plug-in itself refused to load. std::nullopt only when shouldStop() became true. */
std::optional<ScanReason> findWhyNotLoaded (const juce::String& pluginPath,
                                            juce::RelativeTime timeLimit,
                                            const std::function<bool()>& shouldStop = {});

/** The reason the loader's trace of a module gives, if it gives one. */
std::optional<ScanReason> describeLoaderTrace (const LoaderTrace&);

}
