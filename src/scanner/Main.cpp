#include "PluginPath.h"
#include "PluginScan.h"
#include "ScannerOutput.h"

#include <velmora_host/contract/velmora_ScannerContract.h>

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI framework;
    velmora::ScannerOutput output;

    const auto arguments = velmora::argumentsFromCommandLine (argc, argv);
    const auto pluginPath = velmora::choosePluginPath (arguments);

    if (! velmora::pluginPathExists (pluginPath))
    {
        output.writeLine (velmora::messages::invalidPath + pluginPath);
        return velmora::exitStatus::invalidPath;
    }

    return velmora::scanPlugin (pluginPath, output);
}
