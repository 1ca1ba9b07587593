// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{
/** Opens the null device on each of descriptors 0, 1 and 2 that is closed, so that no file the
    framework or a plug-in opens later takes one of those numbers. Comes before anything else
    opens a descriptor. Returns false when standard output was closed.
*/
bool openClosedStandardDescriptors();

/** The one stream through which the scanner writes its result: one report line or the document.

    Creating it takes the process's standard output for the scanner alone: file descriptor 1
    is pointed at standard error for the rest of the process's life, while this stream keeps a
    close-on-exec duplicate of the original standard output. A plug-in that prints while it is
    loaded, queried or unloaded therefore cannot corrupt what the host parses, and a program it
    starts does not hold the host's pipe open.

    From its creation on, a plug-in that ends the process through exit() before the result was
    written makes the scanner report a failed load instead of ending silently.
*/
class ScannerOutput final
{
public:
    explicit ScannerOutput (bool standardOutputWasOpen);
    ~ScannerOutput();

    /** Writes the text and one end-of-line character as one buffer, whole (what the system takes
        only in part is continued), and returns the exit status to end with: the given one, or
        exitStatus::outputFailed when the line could not be delivered to the standard output the
        scanner was started with.
    */
    int writeResult (const juce::String& text, int status);

    JUCE_DECLARE_NON_COPYABLE (ScannerOutput)
};

/** Ends the process at once with the status, after flushing what was printed through C stdio:
    no static destructor or exit handler of a module that was never unloaded runs after the
    result.
*/
[[noreturn]] void endProcess (int status);
}
