// SPDX-License-Identifier: ISC
// What every fuzz target shares: the entry point libFuzzer calls, and the check that traps (so
// libFuzzer reports the input) when a property of the code under test fails.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace velmora::fuzzing
{
inline void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}
}
