// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** The largest module file looked into, far above any real plug-in's. */
inline constexpr juce::int64 maxModuleFileBytes = (juce::int64) 1024 * 1024 * 1024;

/** What a module file's ELF headers and dynamic symbols say, read as data (libelf) without
    loading it. */
struct ModuleFileFacts
{
    enum class Kind
    {
        unreadable,      // not a regular file, too large, or it cannot be read: problem says why
        notElf,
        otherMachine,    // an ELF file for another machine or word size: machine names it
        notSharedObject, // an executable, an object file, a core file
        sharedObject
    };

    Kind kind = Kind::unreadable;
    juce::String problem;
    juce::String machine;                 // "x86-64 (64-bit)", "AArch64 (64-bit)", ...
    std::optional<bool> exportsFactory;   // unknown when it has no dynamic symbol table
};

/** Reads ELF text already in memory (for tests and fuzzing: the file reader uses the same code). */
ModuleFileFacts inspectModuleBytes (const void* data, size_t size);

/** Opens the file without blocking or following it onto a device, at most maxModuleFileBytes. */
ModuleFileFacts inspectModuleFile (const juce::File&);

/** The symbol versions a shared library defines (GLIBC_2.2.5 ... GLIBC_2.36 for libc.so.6):
    empty when it defines none or cannot be read. */
juce::StringArray findDefinedVersions (const juce::File& library);

/** The highest version in `defined` of the same family as `wanted` (GLIBC_ for GLIBC_2.38),
    compared number by number; empty when there is none. */
juce::String findHighestOfFamily (const juce::StringArray& defined, const juce::String& wanted);

/** The program interpreter (the system's dynamic loader) of this running program: the one
    that loads the scanner's modules. Empty when it cannot be found. */
juce::String getSystemLoader();

}
