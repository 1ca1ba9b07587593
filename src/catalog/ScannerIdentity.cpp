// SPDX-License-Identifier: ISC
#include "ScannerIdentity.h"

#include <elf.h>
#include <sys/stat.h>

namespace velmora::catalog
{
namespace
{
    constexpr size_t maxNoteBytes = 64 * 1024;
    constexpr juce::uint32 maxBuildIdBytes = 64;

    constexpr size_t alignUp (size_t value, size_t alignment)
    {
        return (value + alignment - 1) / alignment * alignment;
    }

    juce::String findBuildIdInNotes (const std::vector<char>& notes, size_t alignment)
    {
        size_t at = 0;

        while (at + sizeof (Elf64_Nhdr) <= notes.size())
        {
            Elf64_Nhdr header;
            std::memcpy (&header, notes.data() + at, sizeof (header));
            at += sizeof (header);

            const auto nameAt = at;
            const auto descriptionAt = alignUp (nameAt + header.n_namesz, alignment);
            const auto next = alignUp (descriptionAt + header.n_descsz, alignment);

            // Sizes are 32-bit, so these sums cannot wrap a 64-bit size_t.
            if (descriptionAt + header.n_descsz > notes.size())
                return {};

            if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp (notes.data() + nameAt, "GNU", 4) == 0
                && header.n_descsz > 0 && header.n_descsz <= maxBuildIdBytes)
                return juce::String::toHexString (notes.data() + descriptionAt, (int) header.n_descsz, 0);

            at = next;
        }

        return {};
    }
}

juce::String findBuildId (ElfBytes& bytes)
{
    Elf64_Ehdr header;

    if (bytes.getSize() < (juce::int64) sizeof (header) || ! bytes.read (0, &header, sizeof (header)))
        return {};

    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_phentsize != sizeof (Elf64_Phdr) || header.e_phnum > elfBounds::maxProgramHeaders)
        return {};

    for (int i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment;
        const auto at = (juce::uint64) header.e_phoff + (juce::uint64) i * sizeof (segment);

        if (at > (juce::uint64) bytes.getSize() || (juce::uint64) bytes.getSize() - at < sizeof (segment)
            || ! bytes.read ((juce::int64) at, &segment, sizeof (segment)))
            return {};

        if (segment.p_type != PT_NOTE || segment.p_filesz == 0 || segment.p_filesz > maxNoteBytes
            || segment.p_offset > (juce::uint64) bytes.getSize() || (juce::uint64) bytes.getSize() - segment.p_offset < segment.p_filesz)
            continue;

        std::vector<char> notes ((size_t) segment.p_filesz);

        if (! bytes.read ((juce::int64) segment.p_offset, notes.data(), notes.size()))
            continue;

        if (auto found = findBuildIdInNotes (notes, segment.p_align == 8 ? 8 : 4); found.isNotEmpty())
            return found;
    }

    return {};
}

ScannerIdentity identifyScanner (const juce::File& scanner)
{
    ScannerIdentity identity;
    identity.path = scanner.getFullPathName();

    struct stat info
    {
    };

    if (::stat (identity.path.toRawUTF8(), &info) != 0)
        return identity;

    identity.size = (juce::int64) info.st_size;
    identity.modified = (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;

    if (auto opened = openElfFile (scanner); opened.bytes != nullptr)
        identity.buildId = findBuildId (*opened.bytes);

    return identity;
}

juce::String getScannerKey (const ScannerIdentity& identity)
{
    const auto described = identity.path + "\n" + juce::String (identity.size) + "\n" + juce::String (identity.modified) + "\n" + identity.buildId;
    return juce::String::toHexString (described.hashCode64());
}
}
