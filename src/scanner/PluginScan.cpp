#include "PluginScan.h"

#include "ScanResult.h"
#include "ScannerOutput.h"

#include <velmora_host/contract/velmora_ScannerContract.h>

namespace velmora
{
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
    {
        output.writeLine (messages::unsupportedFormat);
        return exitStatus::unsupportedFormat;
    }

    juce::KnownPluginList knownPlugins;
    juce::OwnedArray<juce::PluginDescription> found;

    if (knownPlugins.scanAndAddFile (pluginPath, true, found, *format) && ! found.isEmpty())
        output.writeLine (createScanResultText (found));
    else
        output.writeLine (messages::failedToLoad);

    return exitStatus::scanned;
}
}
