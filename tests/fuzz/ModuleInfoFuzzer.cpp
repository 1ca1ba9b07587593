// SPDX-License-Identifier: ISC
// Takes the input as a bundle's Contents/Resources/moduleinfo.json and scans the bundle as the
// scanner does: the module-information check first, then, for text it lets through, the
// framework's own reading into descriptions and the result document. The bundle holds no
// module, so no code is loaded whatever the text says. The sanitizers report any fault.
#include "FuzzSupport.h"
#include "BundleCheck.h"
#include "ScanResult.h"

#include <unistd.h>

namespace
{
struct Bundle
{
    Bundle()
    {
        moduleInformation.getParentDirectory().createDirectory();
    }

    ~Bundle() { folder.deleteRecursively(); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("velmora-fuzz-" + juce::String (getpid()));
    const juce::File path = folder.getChildFile ("Fuzzed.vst3");
    const juce::File moduleInformation = path.getChildFile ("Contents/Resources/moduleinfo.json");
};

Bundle& bundle()
{
    static Bundle b;
    return b;
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static const juce::ScopedJuceInitialiser_GUI framework;
    bundle();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto& b = bundle();

    velmora::fuzzing::require (b.moduleInformation.replaceWithData (data, size));

    const auto pluginPath = b.path.getFullPathName();

    if (! velmora::checkBundle (pluginPath).safeToExamine)
        return 0;

    juce::VST3PluginFormat format;
    juce::KnownPluginList knownPlugins;
    juce::OwnedArray<juce::PluginDescription> found;

    if (knownPlugins.scanAndAddFile (pluginPath, true, found, format) && ! found.isEmpty())
        velmora::createScanResultText (found);

    return 0;
}
