#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{
/** The one stream through which the scanner writes its report lines and its document.

    Creating it takes the process's standard output for the scanner alone: file descriptor 1
    is pointed at standard error for the rest of the process's life, while this stream keeps
    writing to the original standard output. A plug-in that prints while it is loaded, queried
    or unloaded therefore cannot corrupt what the host parses.
*/
class ScannerOutput final
{
public:
    ScannerOutput();
    ~ScannerOutput();

    /** Writes the text as UTF-8, then one end-of-line character, and flushes. */
    void writeLine (const juce::String& text);

private:
    void writeAll (const char* data, size_t size);

    int outputFd = -1;

    JUCE_DECLARE_NON_COPYABLE (ScannerOutput)
};
}
