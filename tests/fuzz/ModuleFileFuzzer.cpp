// SPDX-License-Identifier: ISC
// Reads any bytes as a bundle's module file, as the search for why a plug-in failed to load
// reads one: its ELF headers and dynamic symbols, through libelf. Any property that fails traps.
#include <velmora_host/velmora_host.h>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using Kind = velmora::ModuleFileFacts::Kind;
    const auto facts = velmora::inspectModuleBytes (data, size);

    require (facts.kind != Kind::unreadable);
    require (facts.exportsFactory == std::nullopt || facts.kind == Kind::sharedObject);
    require ((facts.kind == Kind::notElf) == facts.machine.isEmpty());

    return 0;
}
