#include "PluginScan.h"

#include "BundleCheck.h"
#include "ScanResult.h"
#include "ScannerOutput.h"

#include <velmora_host/contract/velmora_ScannerContract.h>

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

int scanPlugin (const juce::String& pluginPath, ScannerOutput& output)
{
    juce::OwnedArray<juce::AudioPluginFormat> formats;
    formats.add (new juce::VST3PluginFormat());

    auto* format = findFormatFor (formats, pluginPath);

    if (format == nullptr)
        return output.writeResult (messages::unsupportedFormat, exitStatus::unsupportedFormat);

    const auto bundle = checkBundle (pluginPath);

    if (! bundle.safeToExamine)
        return output.writeResult (messages::failedToLoad, exitStatus::scanned);

    if (! bundle.hasModuleInformation)
        provideSharedCxxRuntime();

    juce::KnownPluginList knownPlugins;
    juce::OwnedArray<juce::PluginDescription> found;

    if (knownPlugins.scanAndAddFile (pluginPath, true, found, *format) && ! found.isEmpty())
        return output.writeResult (createScanResultText (found), exitStatus::scanned);

    return output.writeResult (messages::failedToLoad, exitStatus::scanned);
}
}
