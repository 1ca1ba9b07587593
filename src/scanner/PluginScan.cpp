// SPDX-License-Identifier: ISC
#include "PluginScan.h"

#include "BundleCheck.h"
#include "ScanResult.h"

#include <velmora_ScannerContract.h>

#if JUCE_LINUX && defined(__GLIBCXX__)
 #include <dlfcn.h>
#endif

namespace velmora
{
namespace
{
    // The scanner carries a C++ runtime of its own, which modules cannot see. A module that
    // relies on its host to provide one, without naming the library it needs, loads in a
    // plainly linked host; here it finds the system's, made visible to every module it loads.
    void provideSharedCxxRuntime()
    {
#if JUCE_LINUX && defined(__GLIBCXX__)
        dlopen ("libstdc++.so.6", RTLD_NOW | RTLD_GLOBAL);
#endif
    }
}

juce::AudioPluginFormat* findFormatFor (const juce::OwnedArray<juce::AudioPluginFormat>& formats,
                                        const juce::String& pluginPath)
{
    for (auto* format : formats)
        if (format->fileMightContainThisPluginType (pluginPath))
            return format;

    return nullptr;
}

ScannerResult reportOf (const ReportLine& line, const juce::String& following)
{
    return { line.text + following, line.exitStatus };
}

ScannerResult scanPlugin (const juce::String& pluginPath)
{
    juce::OwnedArray<juce::AudioPluginFormat> formats;
    formats.add (new juce::VST3PluginFormat());

    auto* format = findFormatFor (formats, pluginPath);

    if (format == nullptr)
        return reportOf (reports::unsupportedFormat);

    const auto bundle = checkBundle (pluginPath);

    if (! bundle.safeToExamine)
        return reportOf (reports::failedToLoad);

    if (! bundle.hasModuleInformation)
        provideSharedCxxRuntime();

    juce::KnownPluginList knownPlugins;
    juce::OwnedArray<juce::PluginDescription> found;

    if (knownPlugins.scanAndAddFile (pluginPath, true, found, *format) && ! found.isEmpty())
        return { createScanResultText (found), exitStatus::scanned };

    return reportOf (reports::failedToLoad);
}
}
