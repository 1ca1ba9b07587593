// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

/** The largest module or library file looked into, far above any real plug-in's. */
inline constexpr juce::int64 maxElfFileBytes = (juce::int64) 1024 * 1024 * 1024;

/** Bounds on what one ELF file may make the reader do, whatever its headers claim. Real modules
    and libraries have about 12 program headers, 40 dynamic entries, a few dozen needed names and
    symbol versions, and up to some tens of thousands of symbols in a string table of a few MiB. */
namespace elfBounds
{
    inline constexpr int maxProgramHeaders = 128;
    inline constexpr int maxDynamicEntries = 8192;
    inline constexpr int maxNameBytes = 4096;              // a needed name, a run path, a version
    inline constexpr int maxVersionEntries = 4096;         // needed and defined versions together
    inline constexpr int maxSymbols = 1 << 18;
    inline constexpr size_t maxStringTableBytes = (size_t) 4 * 1024 * 1024;
}

/** Where an ELF file's bytes come from: a regular file, or bytes in memory standing for a file of
    a claimed size (the rest reads as zeros, as a sparse file does), for tests and fuzzing. */
class ElfBytes
{
public:
    virtual ~ElfBytes() = default;

    /** The file's size: what its headers may point into. */
    virtual juce::int64 getSize() const = 0;

    /** Fills `size` bytes at `offset`, which the caller has checked lie within getSize(). */
    virtual bool read (juce::int64 offset, void* destination, size_t size) = 0;
};

class MemoryElfBytes final : public ElfBytes
{
public:
    MemoryElfBytes (const void* data, size_t size, juce::int64 claimedSize);

    juce::int64 getSize() const override { return claimedSize; }
    bool read (juce::int64 offset, void* destination, size_t size) override;

private:
    const char* data;
    size_t dataSize;
    juce::int64 claimedSize;
};

/** What an ELF file's headers and dynamic segment say, read as data: the program headers, the
    dynamic segment and the tables it points to, never the section headers (a loader does not
    read them either). Every offset and count is checked against the file before it is used. */
struct ElfObject
{
    enum class Kind
    {
        unreadable,      // not a regular file, too large, or it cannot be read: problem says why
        notElf,
        otherMachine,    // an ELF file for another machine or word size: machine names it
        notSharedObject, // an executable (its dynamic segment read all the same), an object file, a core file
        damaged,         // an ELF shared object for this machine that cannot be loaded: problem says why
        sharedObject
    };

    struct NeededVersion
    {
        std::string file;    // the needed library's name, as its soname is
        std::string version; // GLIBC_2.38
        bool weak = false;
        int index = 0;       // what the symbol version table calls it
    };

    struct DefinedVersion
    {
        std::string name;
        int index = 0;
    };

    struct Table
    {
        juce::int64 offset = 0, size = 0; // where it lies in the file; size 0 when it has none
    };

    Kind kind = Kind::unreadable;
    juce::String problem;
    juce::String machine;               // "x86-64 (64-bit)", "AArch64 (64-bit)", ...

    std::string soname;
    std::vector<std::string> needed;
    std::string runPath, rPath;         // as written, before $ORIGIN and the like are replaced
    bool noDefaultLibraries = false;    // DF_1_NODEFLIB: neither the loader cache nor the default folders
    std::vector<NeededVersion> neededVersions;
    std::vector<DefinedVersion> definedVersions;

    Table strings, symbols, symbolVersions;
    int symbolCount = 0;                // 0 when unknown
    std::vector<Table> notes;           // the note segments (PT_NOTE), at most maxProgramHeaders
};

/** Reads the headers and the dynamic segment. A file cut short of what they point at, one with no
    loadable segment or one whose tables lie outside it is `damaged`, never read past its end. */
ElfObject readElfObject (ElfBytes&);

/** A file opened through the bounded regular-file reader: never blocking, never past
    maxElfFileBytes, read with pread and never mapped (a helper the plug-in left running could cut
    it short while it is read, and a mapping cut short ends the host with SIGBUS). */
struct OpenedElfFile
{
    std::unique_ptr<ElfBytes> bytes; // null when it could not be opened: problem says why
    juce::String problem;
};

OpenedElfFile openElfFile (const juce::File&);

/** openElfFile, then readElfObject. */
ElfObject readElfFile (const juce::File&);

/** A dynamic symbol, as the checks of a module's symbols need it. */
struct ElfSymbol
{
    std::string_view name;
    bool defined = false;       // in this object (not undefined)
    bool weak = false;
    bool global = false;        // global, weak or unique: seen by other objects
    int versionIndex = 1;       // 0 local, 1 global without a version, higher: a version
    bool hiddenVersion = false; // not the default version of its name
};

/** Calls `visit` for each dynamic symbol of an object read by readElfObject, reading its string
    table whole (at most elfBounds::maxStringTableBytes) and its symbols a block at a time.
    `visit` returns false to stop. False when the tables cannot be read or are over the bounds. */
bool forEachDynamicSymbol (ElfBytes&, const ElfObject&, const std::function<bool (const ElfSymbol&)>& visit);

/** The GNU build ID that the linker writes in a note (what `readelf -n` shows), in lowercase
    hexadecimal, of an object read by readElfObject; empty when it has none. Each note segment is
    read up to 64 KiB, and an ID of up to 64 bytes is taken. */
juce::String findBuildId (ElfBytes&, const ElfObject&);

/** Whether the object exports GetPluginFactory; unknown when its symbols cannot be read. */
std::optional<bool> findPluginFactory (ElfBytes&, const ElfObject&);

/** The machine this program runs on, as readElfObject names machines. */
juce::String getOwnMachineName();

/** The highest version in `defined` of the same family as `wanted` (GLIBC_ for GLIBC_2.38),
    compared number by number; empty when there is none. */
juce::String findHighestOfFamily (const juce::StringArray& defined, const juce::String& wanted);

/** A name read from a file, fit to show: valid UTF-8 kept, control characters and bytes that are
    not UTF-8 written as \xHH, and at most 256 bytes of it. */
juce::String describeRawName (std::string_view);

}
