// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** Why the scanner could not load the plug-in at this path, found without running anything of the
    bundle's, here or in another program: from the bundle's files (the module-information check,
    the module that this machine would load, its ELF headers and exported symbols), then from its
    dependencies, looked for and checked as the system's loader would (findDependencyProblems).
    The scanner, when given, is the program that loads the module: its libraries and exported
    symbols count. When all of that is in place, the reason says the plug-in itself refused to
    load. It ends by the time limit, and std::nullopt only when shouldStop() became true. A
    reason's text is at most 4 KiB: long lists name their first entries and how many more there
    are. A reason found in the dependencies carries what the search consulted. */
std::optional<ScanReason> findWhyNotLoaded (const juce::String& pluginPath,
                                            juce::RelativeTime timeLimit,
                                            const std::function<bool()>& shouldStop = {},
                                            const juce::File& scanner = {});

/** Why the module that this machine would load from the bundle at this path would not load here,
    found as findWhyNotLoaded finds it but for the module-information check (a bundle that was
    scanned from its module-information files, whose code never ran): the module file missing or
    unfit, a library, a symbol version or a symbol it needs missing. An empty reason when nothing
    is wrong, as far as the time limit let it look; std::nullopt only when shouldStop() became
    true. A reason found in the module's dependencies carries what the search consulted. */
std::optional<ScanReason> findWhyModuleWouldNotLoad (const juce::String& pluginPath,
                                                     juce::RelativeTime timeLimit,
                                                     const std::function<bool()>& shouldStop = {},
                                                     const juce::File& scanner = {});

/** module-damaged, when the module file at this path is cut short or otherwise cannot be mapped
    as its headers say: what a scan that crashed on it needs to say instead of blaming its code. */
std::optional<ScanReason> findWhyModuleIsDamaged (const juce::String& pluginPath);

}
