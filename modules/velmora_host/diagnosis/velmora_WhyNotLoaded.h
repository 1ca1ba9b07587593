// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** Why the scanner could not load the plug-in at this path, found without running anything of the
    bundle's, here or in another program: from the bundle's files (the module-information check,
    the module that this machine would load, its ELF headers and exported symbols), then from its
    dependencies, looked for and checked as the system's loader would (findDependencyProblems).
    The scanner, when given, is the program that loads the module: its libraries and exported
    symbols count. When all of that is in place, the reason says the plug-in itself refused to load. It ends by
    the time limit, and std::nullopt only when shouldStop() became true. A reason's text is at most
    4 KiB: long lists name their first entries and how many more there are. */
std::optional<ScanReason> findWhyNotLoaded (const juce::String& pluginPath,
                                            juce::RelativeTime timeLimit,
                                            const std::function<bool()>& shouldStop = {},
                                            const juce::File& scanner = {});

/** module-damaged, when the module file at this path is cut short or otherwise cannot be mapped
    as its headers say: what a scan that crashed on it needs to say instead of blaming its code. */
std::optional<ScanReason> findWhyModuleIsDamaged (const juce::String& pluginPath);

}
