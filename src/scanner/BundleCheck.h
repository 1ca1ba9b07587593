// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>
#include <velmora_ModuleInformation.h>

namespace velmora
{
/** What the scan needs to know of a plug-in before the framework examines it. */
struct BundleCheck
{
    /** Everything the framework's VST3 hosting would read from the plug-in can be read without
        blocking, exhausting memory or corrupting it: each module-information file it looks for
        is, when present, a regular file (after following links) of at most
        maxModuleInformationSize bytes with safe text, and the module file it would load is,
        when present, a regular file. When false, the plug-in is a broken one.
    */
    bool safeToExamine = false;

    /** It has a module-information file, from which the framework reads its types without
        loading its code.
    */
    bool hasModuleInformation = false;
};

BundleCheck checkBundle (const juce::String& pluginPath);
}
