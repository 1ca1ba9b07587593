// SPDX-License-Identifier: ISC
#include <gelf.h>
#include <libelf.h>

namespace velmora
{
namespace
{
    // Uses libelf to tell what a module file or block of memory holds, which symbol versions a
    // library defines, and which machine and loader this program runs with. inspectModuleFile and
    // inspectModuleBytes each open a handle and share inspect, which compares the headers with
    // those from getOwnMachine and looks for the factory symbol only in a shared object. Handles
    // are opened only after isLibElfReady has succeeded, as libelf must be told the ELF version
    // first. ElfHandle ends its descriptor on leaving scope; declared after the opened file, it
    // goes before the file does.
    struct ElfHandle
    {
        explicit ElfHandle (Elf* e) : elf (e) {}
        ~ElfHandle() { if (elf != nullptr) elf_end (elf); }
        Elf* elf;
    };

    bool isLibElfReady()
    {
        // A local static, so elf_version is called once, even with several threads arriving
        // together, and its answer is kept.
        static const auto ready = elf_version (EV_CURRENT) != EV_NONE;
        return ready;
    }

    juce::String describeMachine (const GElf_Ehdr& header, int elfClass)
    {
        juce::String name;

        switch (header.e_machine)
        {
            case EM_X86_64:  name = "x86-64"; break;
            case EM_386:     name = "x86"; break;
            case EM_AARCH64: name = "AArch64"; break;
            case EM_ARM:     name = "ARM"; break;
            case EM_RISCV:   name = "RISC-V"; break;
            case EM_PPC64:   name = "PowerPC 64"; break;
            case EM_PPC:     name = "PowerPC"; break;
            case EM_MIPS:    name = "MIPS"; break;
            case EM_S390:    name = "IBM Z"; break;
            case EM_LOONGARCH: name = "LoongArch"; break;
            // A machine not listed is still told apart by its number: 9999 gives "machine 9999".
            default:         name = "machine " + juce::String (header.e_machine); break;
        }

        return name + (elfClass == ELFCLASS64 ? " (64-bit)" : elfClass == ELFCLASS32 ? " (32-bit)" : "");
    }

    struct Machine
    {
        // These defaults mean unknown: inspect skips the machine comparison while machine is
        // EM_NONE, and an empty interpreter means there is no loader to run.
        int elfClass = ELFCLASSNONE;
        GElf_Half machine = EM_NONE;
        juce::String interpreter;
    };

    // This program's own headers: the machine it runs on, and its dynamic loader.
    const Machine& getOwnMachine()
    {
        // Worked out on the first call and kept for the life of the process, a failure included.
        static const auto own = []
        {
            Machine result;
            const auto self = openRegularFile (juce::File ("/proc/self/exe"), maxModuleFileBytes);

            if (self.state != RegularFile::State::opened || ! isLibElfReady())
                return result;

            // Mapped, not read: only the headers and the interpreter's name are looked at, and a
            // running program's file cannot be written, so the mapping cannot be cut short.
            ElfHandle handle (elf_begin (self.fd.get(), ELF_C_READ_MMAP, nullptr));
            GElf_Ehdr header;
            size_t count = 0, size = 0;
            const auto* bytes = handle.elf != nullptr ? elf_rawfile (handle.elf, &size) : nullptr;

            if (bytes == nullptr || gelf_getehdr (handle.elf, &header) == nullptr || elf_getphdrnum (handle.elf, &count) != 0)
                return result;

            result.elfClass = gelf_getclass (handle.elf);
            result.machine = header.e_machine;

            for (size_t i = 0; i < count; ++i)
            {
                GElf_Phdr program;

                // The offset is tested first so that size - p_offset cannot wrap. In a file of
                // 1000 bytes, a segment at 900 claiming 200 is passed over, as only 100 are left.
                if (gelf_getphdr (handle.elf, (int) i, &program) == nullptr || program.p_type != PT_INTERP
                    || program.p_offset >= size || program.p_filesz > size - program.p_offset)
                    continue;

                const auto* text = bytes + program.p_offset;
                // The name's length stops at its zero or at the segment's end, so a name without a
                // terminator is not read beyond the segment.
                const auto length = strnlen (text, (size_t) program.p_filesz);

                if (isStrictUtf8 (text, length))
                    result.interpreter = juce::String::fromUTF8 (text, (int) length);
            }

            return result;
        }();

        return own;
    }

    // Whether a dynamic symbol table defines GetPluginFactory; unknown without one.
    std::optional<bool> findFactory (Elf* elf)
    {
        // Stays empty until a dynamic symbol table's data has been read, which keeps "no table"
        // apart from "table without the factory".
        std::optional<bool> found;

        for (Elf_Scn* section = elf_nextscn (elf, nullptr); section != nullptr; section = elf_nextscn (elf, section))
        {
            GElf_Shdr sectionHeader;

            // An entry size of zero is passed over here because the count below divides by it.
            if (gelf_getshdr (section, &sectionHeader) == nullptr || sectionHeader.sh_type != SHT_DYNSYM || sectionHeader.sh_entsize == 0)
                continue;

            auto* data = elf_getdata (section, nullptr);

            if (data == nullptr)
                continue;

            found = false;
            const auto count = data->d_size / sectionHeader.sh_entsize;

            for (size_t i = 0; i < count; ++i)
            {
                GElf_Sym symbol;

                // An undefined symbol is one the module asks others for, not one it offers.
                if (gelf_getsym (data, (int) i, &symbol) == nullptr || symbol.st_shndx == SHN_UNDEF)
                    continue;

                const auto binding = GELF_ST_BIND (symbol.st_info);
                const auto* name = elf_strptr (elf, sectionHeader.sh_link, symbol.st_name);

                // A local symbol of this name does not count, as other objects cannot look it up.
                if ((binding == STB_GLOBAL || binding == STB_WEAK) && name != nullptr && std::strcmp (name, "GetPluginFactory") == 0)
                    return true;
            }
        }

        return found;
    }

    ModuleFileFacts inspect (Elf* elf)
    {
        ModuleFileFacts facts;
        GElf_Ehdr header;

        // A null handle, from a failed elf_begin or elf_memory, ends here as notElf, and so does
        // an archive, which libelf opens as another kind.
        if (elf == nullptr || elf_kind (elf) != ELF_K_ELF || gelf_getehdr (elf, &header) == nullptr)
        {
            facts.kind = ModuleFileFacts::Kind::notElf;
            return facts;
        }

        const auto elfClass = gelf_getclass (elf);
        const auto& own = getOwnMachine();
        facts.machine = describeMachine (header, elfClass);

        // Both the machine number and the word size must match: a 32-bit file marked EM_X86_64 is
        // otherMachine to a 64-bit host. This comes before the type test, so a foreign executable
        // is reported as otherMachine and not as notSharedObject.
        if (own.machine != EM_NONE && (header.e_machine != own.machine || elfClass != own.elfClass))
            facts.kind = ModuleFileFacts::Kind::otherMachine;
        else if (header.e_type != ET_DYN)
            facts.kind = ModuleFileFacts::Kind::notSharedObject;
        else
            facts.kind = ModuleFileFacts::Kind::sharedObject;

        // For the other kinds exportsFactory keeps its default, as the symbols were not looked at.
        if (facts.kind == ModuleFileFacts::Kind::sharedObject)
            facts.exportsFactory = findFactory (elf);

        return facts;
    }

    // Sets only the problem and leaves kind at its default.
    ModuleFileFacts unreadable (const juce::String& problem)
    {
        ModuleFileFacts facts;
        facts.problem = problem;
        return facts;
    }

}

ModuleFileFacts inspectModuleBytes (const void* data, size_t size)
{
    if (! isLibElfReady())
        return unreadable ("libelf cannot be used");

    // elf_memory only reads, but is declared to take writable memory.
    ElfHandle handle (elf_memory (static_cast<char*> (const_cast<void*> (data)), size));
    // The handle refers to the caller's bytes and ends with this call, so they need to stay in
    // place only until it returns.
    return inspect (handle.elf);
}

ModuleFileFacts inspectModuleFile (const juce::File& file)
{
    const auto opened = openRegularFile (file, maxModuleFileBytes);

    // When the reader gives no reason, the file is reported as not existing.
    if (opened.state != RegularFile::State::opened)
        return unreadable (opened.problem.isNotEmpty() ? opened.problem : juce::String (std::strerror (ENOENT)));

    if (! isLibElfReady())
        return unreadable ("libelf cannot be used");

    // Read, not mapped: a helper the plug-in left running could cut its module short while it is
    // looked into, and a mapping cut short ends the host with SIGBUS. libelf reads what it needs.
    ElfHandle handle (elf_begin (opened.fd.get(), ELF_C_READ, nullptr));
    return inspect (handle.elf);
}

// An empty list can mean that the library could not be read or that it defines no versions; the
// caller cannot tell which.
juce::StringArray findDefinedVersions (const juce::File& library)
{
    const auto opened = openRegularFile (library, maxModuleFileBytes);
    juce::StringArray versions;

    if (opened.state != RegularFile::State::opened || ! isLibElfReady())
        return versions;

    // Read, not mapped, as a module is: the loader may have found the library inside the bundle.
    ElfHandle handle (elf_begin (opened.fd.get(), ELF_C_READ, nullptr));

    if (handle.elf == nullptr || elf_kind (handle.elf) != ELF_K_ELF)
        return versions;

    for (Elf_Scn* section = elf_nextscn (handle.elf, nullptr); section != nullptr; section = elf_nextscn (handle.elf, section))
    {
        GElf_Shdr sectionHeader;
        // Stays null for a section of another type, so only version definitions go through the
        // loop below.
        auto* data = gelf_getshdr (section, &sectionHeader) != nullptr && sectionHeader.sh_type == SHT_GNU_verdef
                         ? elf_getdata (section, nullptr)
                         : nullptr;

        if (data == nullptr)
            continue;

        // A chain of definitions, each with its names; bounded by the section's own count.
        size_t offset = 0;

        // The fixed limit holds even when sh_info claims more.
        for (GElf_Word i = 0; i < sectionHeader.sh_info && i < 65536; ++i)
        {
            GElf_Verdef definition;
            GElf_Verdaux name;

            // vd_aux counts from the start of its own definition, hence the sum. Only the first
            // name is read: it is the version's own, and those after it are the versions it builds
            // on.
            if (gelf_getverdef (data, (int) offset, &definition) == nullptr
                || gelf_getverdaux (data, (int) (offset + definition.vd_aux), &name) == nullptr)
                break;

            // The base definition names the library itself, not a version.
            if ((definition.vd_flags & VER_FLG_BASE) == 0)
                if (const auto* text = elf_strptr (handle.elf, sectionHeader.sh_link, name.vda_name); text != nullptr && isStrictUtf8 (text, std::strlen (text)))
                    versions.addIfNotAlreadyThere (juce::String::fromUTF8 (text));

            // Zero marks the last definition; without this stop the same one would be read again
            // until the count ran out.
            if (definition.vd_next == 0)
                break;

            // vd_next counts from the current definition: steps of 28 and 36 lead from 0 to 28,
            // then to 64.
            offset += definition.vd_next;
        }
    }

    return versions;
}

juce::String findHighestOfFamily (const juce::StringArray& defined, const juce::String& wanted)
{
    // The underscore is kept, so GLIBC_2.38 gives GLIBC_, which GLIBCXX_3.4 does not start with.
    const auto family = wanted.upToLastOccurrenceOf ("_", true, false);
    juce::String highest;

    if (family.isEmpty())
        return highest;

    // Names such as GLIBC_PRIVATE fail the digits-and-dots test. The natural comparison puts
    // GLIBC_2.38 above GLIBC_2.9, where a comparison by character would not.
    for (const auto& version : defined)
        if (version.startsWith (family) && version.substring (family.length()).containsOnly ("0123456789.")
            && (highest.isEmpty() || version.compareNatural (highest) > 0))
            highest = version;

    return highest;
}

juce::String getSystemLoader()
{
    // The path as written in this program's PT_INTERP segment, or empty when it could not be read.
    return getOwnMachine().interpreter;
}

}
