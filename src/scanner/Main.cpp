// SPDX-License-Identifier: ISC
#include "PluginPath.h"
#include "PluginScan.h"
#include "ScannerOutput.h"

#include <velmora_ScannerContract.h>

namespace
{
int runScanner (int argc, char* argv[], bool standardOutputWasOpen)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    velmora::ScannerOutput output (standardOutputWasOpen);

    const auto arguments = velmora::argumentsFromCommandLine (argc, argv);
    const auto pluginPath = velmora::expandHomeFolder (velmora::choosePluginPath (arguments));

    const auto result = velmora::pluginPathExists (pluginPath) ? velmora::scanPlugin (pluginPath)
                                                               : velmora::reportOf (velmora::reports::invalidPath, pluginPath);

    return output.writeResult (result.text, result.exitStatus);
}
}

int main (int argc, char* argv[])
{
    // Before the framework opens its first descriptor, so that none of its files or sockets
    // can take the number of a closed standard stream.
    const auto standardOutputWasOpen = velmora::openClosedStandardDescriptors();

    velmora::endProcess (runScanner (argc, argv, standardOutputWasOpen));
}
