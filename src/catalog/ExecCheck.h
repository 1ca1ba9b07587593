// SPDX-License-Identifier: ISC
#pragma once

#include <juce_core/juce_core.h>

namespace velmora::catalog
{
/** Whether the system would start the program, asked of the system itself without running any
    of it: a child traced by this process executes it, and is killed where the kernel stops it
    once the exec has succeeded, before the program's (or its interpreter's) first instruction.
    Returns 0 when the exec succeeded, else its errno (ENOEXEC for a file that is neither a
    program for this machine nor a script with a "#!" line, ENOENT for a missing interpreter,
    EACCES, ...). Also 0 when it cannot tell (no process to spare, tracing not allowed): the
    scans then find out. */
int findExecError (const juce::File& program);
}
