// SPDX-License-Identifier: ISC
// Classifies any output of a scanner run, with any ending, status and signal, the way a host
// reads what a plug-in's scanner process left on the pipe. Any property that fails traps.
#include "FuzzSupport.h"
#include <velmora_host/velmora_host.h>

#include <fuzzer/FuzzedDataProvider.h>

using velmora::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using Ending = velmora::ChildProcessResult::Ending;
    FuzzedDataProvider input (data, size);

    velmora::ChildProcessResult run;
    run.ending = input.PickValueInArray ({ Ending::exited, Ending::exited, Ending::exited, Ending::signalled,
                                           Ending::timedOut, Ending::outputLimitReached, Ending::couldNotStart });
    run.exitStatus = input.PickValueInArray ({ 0, 0, 1, 2, 74, input.ConsumeIntegralInRange<int> (0, 255) });
    run.signalNumber = input.ConsumeIntegralInRange<int> (1, 64);

    const auto output = input.ConsumeRemainingBytes<char>();
    run.output.append (output.data(), output.size());

    // The path the seed documents name.
    const juce::String path ("/plugins/Two.vst3");
    const auto report = velmora::classifyScannerRun (run, path);

    require (velmora::findOutcomeNamed (velmora::getOutcomeName (report.outcome)) == report.outcome);
    require ((report.outcome == velmora::ScanOutcome::scanned) == ! report.types.empty());
    require ((report.outcome == velmora::ScanOutcome::crashed) == report.signalName.isNotEmpty());
    require ((report.outcome == velmora::ScanOutcome::crashed) == (run.ending == Ending::signalled));
    require ((report.outcome == velmora::ScanOutcome::timedOut) == (run.ending == Ending::timedOut));

    // Every failure but one whose reason is found from the bundle is given its reason here.
    const auto reasoned = report.outcome != velmora::ScanOutcome::scanned && report.outcome != velmora::ScanOutcome::unsupported
                          && report.outcome != velmora::ScanOutcome::failedToLoad;
    require (report.reason.code.isNotEmpty() == reasoned && report.reason.text.isNotEmpty() == reasoned);

    for (const auto& type : report.types)
        require (type.name.isNotEmpty() && type.fileOrIdentifier == path);

    return 0;
}
