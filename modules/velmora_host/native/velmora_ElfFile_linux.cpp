// SPDX-License-Identifier: ISC
#include <elf.h>
#include <unistd.h>

namespace velmora
{
namespace
{
    // The ELF types of this program's own word size: the only modules it can load.
#define VELMORA_ELF_TYPES(bits)                                                              \
    using Ehdr = Elf##bits##_Ehdr;                                                           \
    using Phdr = Elf##bits##_Phdr;                                                           \
    using Dyn = Elf##bits##_Dyn;                                                             \
    using Sym = Elf##bits##_Sym;                                                             \
    using Address = Elf##bits##_Addr;                                                        \
    using Verneed = Elf##bits##_Verneed;                                                     \
    using Vernaux = Elf##bits##_Vernaux;                                                     \
    using Verdef = Elf##bits##_Verdef;                                                       \
    using Verdaux = Elf##bits##_Verdaux;                                                     \
    constexpr unsigned char ownClass = ELFCLASS##bits;                                       \
    inline unsigned char bindingOf (unsigned char info) { return ELF##bits##_ST_BIND (info); } \
    inline unsigned char typeOf (unsigned char info) { return ELF##bits##_ST_TYPE (info); }

#if INTPTR_MAX == INT64_MAX
    // The structures of the file are filled by copying its bytes straight into these types, so the
    // file's class and byte order must match ownClass and ownData first; readElfObject checks both
    // before it reads a header.
    VELMORA_ELF_TYPES (64)
#else
    VELMORA_ELF_TYPES (32)
#endif
#undef VELMORA_ELF_TYPES

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr unsigned char ownData = ELFDATA2LSB;
#else
    constexpr unsigned char ownData = ELFDATA2MSB;
#endif

    // The machine this program was built for: the one whose modules the scanner can load.
#if defined(__x86_64__)
    constexpr int ownMachine = EM_X86_64;
#elif defined(__aarch64__)
    constexpr int ownMachine = EM_AARCH64;
#elif defined(__i386__)
    constexpr int ownMachine = EM_386;
#elif defined(__arm__)
    constexpr int ownMachine = EM_ARM;
#elif defined(__riscv)
    constexpr int ownMachine = EM_RISCV;
#elif defined(__powerpc64__)
    constexpr int ownMachine = EM_PPC64;
#elif defined(__s390x__)
    constexpr int ownMachine = EM_S390;
#else
    constexpr int ownMachine = EM_NONE; // unknown here: any machine is taken for ours
#endif

    // Both numbers come straight from the file and may be anything: a machine that is not listed
    // is shown by its number, 9999 as "machine 9999".
    juce::String describeMachine (int machine, int elfClass)
    {
        juce::String name;

        switch (machine)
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
            case 258:        name = "LoongArch"; break;
            default:         name = "machine " + juce::String (machine); break;
        }

        // A class byte that is neither value adds no suffix, so a malformed header still gets a
        // description.
        return name + (elfClass == ELFCLASS64 ? " (64-bit)" : elfClass == ELFCLASS32 ? " (32-bit)" : "");
    }

    // Serves small reads from two cached blocks and passes larger ones on to pread. read() changes
    // the blocks and lastUsed, so one object must not be read from two threads at once.
    class FileElfBytes final : public ElfBytes
    {
    public:
        FileElfBytes (FileDescriptor file, juce::int64 fileSize) : fd (std::move (file)), size (fileSize) {}

        juce::int64 getSize() const override { return size; }

        bool read (juce::int64 offset, void* destination, size_t count) override
        {
            // A larger read bypasses the blocks, so a table read in bulk does not push out the
            // headers and names they hold. What goes on from here is at most 2048 bytes and fits
            // in one block wherever it starts.
            if (count > blockSize / 2)
                return readFromFile (offset, destination, count);

            // Headers, names and version records lie close together, names and versions in two
            // places: two blocks read serve most of them.
            const auto end = offset + (juce::int64) count;
            // A block serves a read only when it holds all of it; one that straddles the block's
            // end is a miss. A block of size 0 matches no read of one byte or more.
            auto* block = blocks[0].offset <= offset && end <= blocks[0].offset + blocks[0].size ? &blocks[0]
                        : blocks[1].offset <= offset && end <= blocks[1].offset + blocks[1].size ? &blocks[1]
                                                                                                 : nullptr;

            if (block == nullptr)
            {
                // The block that was not used last is replaced, so alternating between records and
                // their strings keeps both in memory.
                block = &blocks[lastUsed == 0 ? 1 : 0];
                // blockSize is a power of two, so the mask rounds down to a multiple of it: offset
                // 5000 gives a block from 4096 to 8191.
                block->offset = offset & ~(juce::int64) (blockSize - 1);

                // 64 bytes at 4090 end at 4154, past the aligned block from 0 to 4095, so the
                // block starts at 4090 instead and holds the whole read.
                if (end > block->offset + (juce::int64) blockSize)
                    block->offset = offset;

                // The last block of a file is short: in a file of 10000 bytes, a read at 9000
                // starts a block at 8192 that holds 1808 bytes.
                block->size = std::min<juce::int64> ((juce::int64) blockSize, size - block->offset);

                if (block->size < end - block->offset || ! readFromFile (block->offset, block->bytes, (size_t) block->size))
                {
                    // The block's offset has already changed and its bytes may be partly
                    // overwritten; size 0 keeps later reads from taking them for valid.
                    block->size = 0;
                    return false;
                }
            }

            lastUsed = block == &blocks[0] ? 0 : 1;
            std::memcpy (destination, block->bytes + (offset - block->offset), count);
            return true;
        }

    private:
        static constexpr size_t blockSize = 4096;

        // size counts the valid bytes; the array itself is not initialised until a block is read
        // into it.
        struct Block
        {
            char bytes[blockSize];
            juce::int64 offset = 0, size = 0;
        };

        FileDescriptor fd;
        juce::int64 size;
        Block blocks[2];
        int lastUsed = 0;

        // pread may return fewer bytes than asked for, hence the loop. It takes the offset as an
        // argument and leaves the descriptor's own position alone. After a false, the destination
        // may be partly written.
        bool readFromFile (juce::int64 offset, void* destination, size_t count)
        {
            auto* out = static_cast<char*> (destination);

            while (count > 0)
            {
                const auto got = ::pread (fd.get(), out, count, (off_t) offset);

                if (got < 0 && errno == EINTR)
                    continue;

                // The file shrank since it was opened: what is missing is not read.
                if (got <= 0)
                    return false;

                out += got;
                offset += got;
                count -= (size_t) got;
            }

            return true;
        }
    };

    // Takes the object by value: the result keeps what was read so far, such as the machine's
    // name, and the caller's own object does not change.
    ElfObject withProblem (ElfObject object, ElfObject::Kind kind, const juce::String& problem)
    {
        object.kind = kind;
        object.problem = problem;
        return object;
    }

    // Reads within the file and never past it; each read is checked against the file's size.
    struct Reader
    {
        // Held by reference, so the source of the bytes must outlive the Reader.
        ElfBytes& bytes;

        bool within (juce::int64 offset, juce::int64 length) const
        {
            // The length is compared with what is left after the offset, because offset + length
            // could overflow with values taken from a header.
            return offset >= 0 && length >= 0 && offset <= bytes.getSize() && length <= bytes.getSize() - offset;
        }

        // T may be an array too: the hash table headers are read as two or four 32-bit words.
        // Bytes are copied as they are, so T must be trivially copyable and in this machine's byte
        // order.
        template <typename T>
        bool readOne (juce::int64 offset, T& value)
        {
            return within (offset, (juce::int64) sizeof (T)) && bytes.read (offset, &value, sizeof (T));
        }

        template <typename T>
        bool readMany (juce::int64 offset, size_t count, std::vector<T>& values)
        {
            // The memory is taken before the range is checked, so callers must bound the count
            // first. When the read fails, the vector still has that many elements, but they mean
            // nothing. A count of 0 succeeds without reading.
            values.resize (count);
            return count == 0 || (within (offset, (juce::int64) (count * sizeof (T))) && bytes.read (offset, values.data(), count * sizeof (T)));
        }
    };

    // A string in a string table: read a little at a time, up to the first NUL, never longer than
    // a name may be.
    std::optional<std::string> readString (Reader& reader, const ElfObject::Table& table, juce::int64 at)
    {
        if (at < 0 || at >= table.size)
            return {};

        std::string text;
        char block[256];

        // Up to 16 blocks of 256 bytes are read, so a name is accepted only when its NUL lies
        // within its first 4096 bytes.
        while ((int) text.size() < elfBounds::maxNameBytes)
        {
            const auto offset = at + (juce::int64) text.size();
            // Near the table's end the block shrinks to what is left. It reaches 0 when the table
            // ends without a NUL, and the name is then refused rather than continued into whatever
            // follows the table.
            const auto count = (size_t) std::min<juce::int64> ((juce::int64) sizeof (block), table.size - offset);

            if (count == 0 || ! reader.within (table.offset + offset, (juce::int64) count) || ! reader.bytes.read (table.offset + offset, block, count))
                return {};

            const auto* end = static_cast<const char*> (std::memchr (block, 0, count));
            text.append (block, end != nullptr ? (size_t) (end - block) : count);

            if (end != nullptr)
                return (int) text.size() <= elfBounds::maxNameBytes ? std::optional<std::string> (std::move (text)) : std::nullopt;
        }

        return {};
    }

    // The dynamic segment gives addresses as they are in memory, not file offsets; the PT_LOAD
    // headers collected here translate one into the other.
    struct Segments
    {
        std::vector<Phdr> loads;

        // The file offset of an address in a loadable segment's bytes, or -1.
        juce::int64 offsetOf (Address address, juce::int64 length = 0) const
        {
            // With p_vaddr 0x2000, p_offset 0x1000 and p_filesz 0x500, address 0x2100 becomes
            // offset 0x1100, with 0x400 bytes left for the length asked for. p_filesz is used
            // because the rest of a segment's memory is zero-filled and has no bytes in the file.
            for (const auto& load : loads)
                if (address >= load.p_vaddr && address - load.p_vaddr <= load.p_filesz
                    && (juce::int64) (load.p_filesz - (address - load.p_vaddr)) >= length)
                    return (juce::int64) (load.p_offset + (address - load.p_vaddr));

            return -1;
        }
    };

    // How many symbols the GNU hash table covers: one past the last chain's end.
    int countGnuHashSymbols (Reader& reader, juce::int64 at)
    {
        // The words are the number of buckets, the index of the first hashed symbol, the number of
        // Bloom filter words and the filter's shift. A result of 0 means that the count is
        // unknown.
        std::uint32_t header[4];

        if (! reader.readOne (at, header) || header[0] == 0 || header[0] > (std::uint32_t) elfBounds::maxSymbols
            || header[2] > (std::uint32_t) elfBounds::maxSymbols)
            return 0;

        // Filter words are as wide as an address: with two of them in a 64-bit file, the buckets
        // start 16 + 2 * 8 = 32 bytes after the header's start.
        const auto buckets = at + 16 + (juce::int64) header[2] * (juce::int64) sizeof (Address);
        std::vector<std::uint32_t> bucket;

        if (! reader.readMany (buckets, header[0], bucket))
            return 0;

        // A bucket holds the index of its chain's first symbol and the chains follow each other in
        // symbol order, so the highest value starts the last chain.
        const auto last = *std::max_element (bucket.begin(), bucket.end());

        // Every bucket is empty, so no symbol is hashed and the table tells only of those before
        // the first hashed index: with an index of 10 and buckets of 0, the count is 10.
        if (last < header[1])
            return (int) std::min<std::uint32_t> (header[1], (std::uint32_t) elfBounds::maxSymbols);

        // The last bucket's chain runs to the word whose lowest bit is set: read a block at a
        // time, as far as the file goes.
        const auto chains = buckets + (juce::int64) header[0] * 4;
        std::vector<std::uint32_t> block;

        // There is one chain word per hashed symbol. If hashing starts at symbol 10 and the last
        // chain at 14, reading starts at chain word 4; if the words for 14 and 15 are even and
        // that for 16 is odd, the count is 17.
        for (auto index = last; index < (std::uint32_t) elfBounds::maxSymbols;)
        {
            const auto chainAt = chains + (juce::int64) (index - header[1]) * 4;
            // At most 1024 words, fewer near the symbol limit or the file's end. It is 0 or
            // negative when the chain would run on past the file, and the count is then given up.
            const auto available = std::min<juce::int64> (std::min<std::uint32_t> (1024, (std::uint32_t) elfBounds::maxSymbols - index),
                                                          (reader.bytes.getSize() - chainAt) / 4);

            if (available <= 0 || ! reader.readMany (chainAt, (size_t) available, block))
                return 0;

            for (const auto word : block)
            {
                if ((word & 1) != 0)
                    return (int) index + 1;

                ++index;
            }
        }

        return 0;
    }

    // Walks one record per needed library and, under each, a chain of the versions wanted from it.
    // object.strings must be resolved before the call. On false, the entries read so far stay in
    // the object.
    bool readNeededVersions (Reader& reader, const Segments& segments, ElfObject& object, Address address, juce::int64 count)
    {
        auto at = segments.offsetOf (address);

        for (juce::int64 file = 0; file < count; ++file)
        {
            Verneed need {};

            if (at < 0 || ! reader.readOne (at, need))
                return false;

            const auto name = readString (reader, object.strings, need.vn_file);

            if (! name.has_value())
                return false;

            // vn_aux, vn_next and vna_next are distances from the start of the record that holds
            // them, not from the start of the table.
            auto auxAt = at + need.vn_aux;

            for (unsigned i = 0; i < need.vn_cnt; ++i)
            {
                Vernaux aux {};

                // The limit counts needed and defined versions together, so it bounds the work
                // whatever vn_cnt and the record count claim.
                if ((int) (object.neededVersions.size() + object.definedVersions.size()) >= elfBounds::maxVersionEntries || ! reader.readOne (auxAt, aux))
                    return false;

                const auto version = readString (reader, object.strings, aux.vna_name);

                if (! version.has_value())
                    return false;

                // The low 15 bits are the index that the symbol version table uses;
                // forEachDynamicSymbol applies the same mask, so the two can be compared.
                object.neededVersions.push_back ({ *name, *version, (aux.vna_flags & VER_FLG_WEAK) != 0, (int) (aux.vna_other & 0x7fff) });

                if (aux.vna_next == 0)
                    break;

                auxAt += aux.vna_next;
            }

            // A next of 0 ends the list even when the count claims more records.
            if (need.vn_next == 0)
                break;

            // vn_next is unsigned and not 0 here, so the walk moves forward and cannot loop: it
            // ends at the file's end at the latest.
            at += need.vn_next;
        }

        return true;
    }

    // Works as readNeededVersions does, with a single level of records, and shares its limit on
    // entries.
    bool readDefinedVersions (Reader& reader, const Segments& segments, ElfObject& object, Address address, juce::int64 count)
    {
        auto at = segments.offsetOf (address);

        for (juce::int64 i = 0; i < count; ++i)
        {
            Verdef definition {};
            Verdaux aux {};

            if (at < 0 || (int) (object.neededVersions.size() + object.definedVersions.size()) >= elfBounds::maxVersionEntries
                || ! reader.readOne (at, definition) || ! reader.readOne (at + definition.vd_aux, aux))
                return false;

            // Only the first auxiliary record is read: it holds the version's own name, while any
            // after it name the versions it inherits from.
            const auto name = readString (reader, object.strings, aux.vda_name);

            if (! name.has_value())
                return false;

            object.definedVersions.push_back ({ *name, (int) (definition.vd_ndx & 0x7fff) });

            if (definition.vd_next == 0)
                break;

            at += definition.vd_next;
        }

        return true;
    }

    // Works in two passes: the entries are collected first, then followed, because they may come
    // in any order and a name's offset may precede the string table it refers to. The object comes
    // back as `damaged`, or with the kind it came with.
    ElfObject readDynamicSegment (Reader& reader, ElfObject object, const Phdr& dynamic, const Segments& segments)
    {
        using Kind = ElfObject::Kind;
        const auto damaged = [&] (const juce::String& problem) { return withProblem (object, Kind::damaged, problem); };

        // The entry count is checked before readMany takes memory for it. The division drops a
        // partial entry at the end.
        if (dynamic.p_filesz / sizeof (Dyn) > (size_t) elfBounds::maxDynamicEntries)
            return damaged ("its dynamic segment claims " + juce::String ((juce::int64) (dynamic.p_filesz / sizeof (Dyn))) + " entries, more than "
                            + juce::String (elfBounds::maxDynamicEntries) + " are read");

        std::vector<Dyn> entries;

        if (! reader.readMany ((juce::int64) dynamic.p_offset, (size_t) (dynamic.p_filesz / sizeof (Dyn)), entries))
            return damaged ("its dynamic segment lies outside the file");

        std::vector<juce::int64> neededAt;
        // -1 marks a name that is absent, since 0 is a valid offset into the string table. For the
        // addresses below, 0 means absent.
        juce::int64 sonameAt = -1, runPathAt = -1, rPathAt = -1, verneedCount = 0, verdefCount = 0, symbolEntry = sizeof (Sym);
        Address stringsAddress = 0, symbolsAddress = 0, hash = 0, gnuHash = 0, versym = 0, verneed = 0, verdef = 0;

        for (const auto& entry : entries)
        {
            if (entry.d_tag == DT_NULL)
                break;

            const auto value = entry.d_un.d_val;

            // Each DT_NEEDED adds a library, in the file's order; for the other tags a later entry
            // replaces an earlier one.
            switch (entry.d_tag)
            {
                case DT_NEEDED:      neededAt.push_back ((juce::int64) value); break;
                case DT_SONAME:      sonameAt = (juce::int64) value; break;
                case DT_RUNPATH:     runPathAt = (juce::int64) value; break;
                case DT_RPATH:       rPathAt = (juce::int64) value; break;
                case DT_STRTAB:      stringsAddress = value; break;
                case DT_STRSZ:       object.strings.size = (juce::int64) value; break;
                case DT_SYMTAB:      symbolsAddress = value; break;
                case DT_SYMENT:      symbolEntry = (juce::int64) value; break;
                case DT_HASH:        hash = value; break;
                case DT_GNU_HASH:    gnuHash = value; break;
                case DT_VERSYM:      versym = value; break;
                case DT_VERNEED:     verneed = value; break;
                case DT_VERNEEDNUM:  verneedCount = (juce::int64) value; break;
                case DT_VERDEF:      verdef = value; break;
                case DT_VERDEFNUM:   verdefCount = (juce::int64) value; break;
                case DT_FLAGS_1:     object.noDefaultLibraries = (value & DF_1_NODEFLIB) != 0; break;
                default:             break;
            }
        }

        // Without a string table no name can be read. That is accepted for an object that needs no
        // library, which is returned with its names, versions and symbols left empty.
        if (stringsAddress == 0)
            return neededAt.empty() ? object : damaged ("it names libraries but has no string table");

        // The whole table must lie in one segment's file bytes. This comes before any name or
        // version is read, because readString works from object.strings.
        object.strings.offset = segments.offsetOf (stringsAddress, object.strings.size);

        // A DT_STRSZ too large for a signed 64-bit number turns negative and would satisfy
        // offsetOf as a length, so the size is checked as well.
        if (object.strings.offset < 0 || object.strings.size <= 0)
            return damaged ("its string table lies outside its loadable segments");

        const auto readName = [&] (juce::int64 at, std::string& into)
        {
            auto text = readString (reader, object.strings, at);
            into = text.value_or (std::string());
            return text.has_value();
        };

        for (const auto at : neededAt)
            if (! readName (at, object.needed.emplace_back()))
                return damaged ("a library it names lies outside its string table, or is longer than " + juce::String (elfBounds::maxNameBytes) + " bytes");

        // Offsets below 0 are skipped as absent; a present name that cannot be read makes the
        // object `damaged`.
        if ((sonameAt >= 0 && ! readName (sonameAt, object.soname)) || (runPathAt >= 0 && ! readName (runPathAt, object.runPath))
            || (rPathAt >= 0 && ! readName (rPathAt, object.rPath)))
            return damaged ("its name or run path lies outside its string table");

        if ((verneed != 0 && ! readNeededVersions (reader, segments, object, verneed, verneedCount))
            || (verdef != 0 && ! readDefinedVersions (reader, segments, object, verdef, verdefCount)))
            return damaged ("its symbol versions are malformed, or more than " + juce::String (elfBounds::maxVersionEntries));

        // The symbol table's size is not written down: a hash table says how many symbols it holds.
        if (symbolsAddress != 0 && symbolEntry == (juce::int64) sizeof (Sym))
        {
            std::uint32_t hashHeader[2];
            const auto hashAt = hash != 0 ? segments.offsetOf (hash, 8) : -1;
            const auto gnuHashAt = gnuHash != 0 ? segments.offsetOf (gnuHash, 16) : -1;
            auto count = 0;

            // The second word of DT_HASH is taken as the symbol count. The GNU table, which needs
            // its last chain walked, is used when DT_HASH is absent, unreadable or over the limit.
            if (hashAt >= 0 && reader.readOne (hashAt, hashHeader) && hashHeader[1] <= (std::uint32_t) elfBounds::maxSymbols)
                count = (int) hashHeader[1];
            else if (gnuHashAt >= 0)
                count = countGnuHashSymbols (reader, gnuHashAt);

            // The whole symbol table must fit in one segment's file bytes, or offsetOf gives -1
            // and the symbols stay unknown; the object is not called `damaged` for it.
            object.symbols.offset = segments.offsetOf (symbolsAddress, (juce::int64) count * (juce::int64) sizeof (Sym));
            // The version table has one 16-bit word per symbol, in the same order, so it shares
            // the symbols' count.
            object.symbolVersions.offset = versym != 0 ? segments.offsetOf (versym, (juce::int64) count * 2) : -1;

            if (count > 0 && object.symbols.offset >= 0)
            {
                object.symbolCount = count;
                object.symbols.size = (juce::int64) count * (juce::int64) sizeof (Sym);
                // Size 0 is what tells forEachDynamicSymbol that there are no versions; the offset
                // may be -1 then and must not be used.
                object.symbolVersions.size = object.symbolVersions.offset >= 0 ? (juce::int64) count * 2 : 0;
            }
        }

        return object;
    }
}

// Keeps the pointer and copies nothing, so the caller's bytes must outlive this object.
MemoryElfBytes::MemoryElfBytes (const void* bytes, size_t size, juce::int64 claimed)
    : data (static_cast<const char*> (bytes)), dataSize (size), claimedSize (claimed)
{
}

bool MemoryElfBytes::read (juce::int64 offset, void* destination, size_t size)
{
    if (offset < 0 || (juce::int64) size > claimedSize - offset)
        return false;

    auto* out = static_cast<char*> (destination);
    // With 100 bytes present and 1000 claimed, a read of 50 at offset 80 copies 20 bytes and fills
    // the other 30 with zeros.
    const auto present = offset >= (juce::int64) dataSize ? (size_t) 0 : std::min (size, dataSize - (size_t) offset);
    std::memcpy (out, data + offset, present);
    std::memset (out + present, 0, size - present);
    return true;
}

ElfObject readElfObject (ElfBytes& bytes)
{
    using Kind = ElfObject::Kind;
    Reader reader { bytes };
    ElfObject object;
    // 16 identity bytes, then the 16-bit type and machine, which have the same place in 32-bit and
    // 64-bit files. They can thus be read before the class is known.
    unsigned char identity[EI_NIDENT + 4] {};

    const auto identityBytes = (size_t) std::min<juce::int64> ((juce::int64) sizeof (identity), bytes.getSize());

    // Fewer than four bytes cannot hold the magic number, so an empty file is `notElf` rather than
    // `damaged`.
    if (identityBytes < SELFMAG || ! bytes.read (0, identity, identityBytes) || std::memcmp (identity, ELFMAG, SELFMAG) != 0)
        return withProblem (object, Kind::notElf, {});

    const auto elfClass = (int) identity[EI_CLASS];
    const auto bigEndian = identity[EI_DATA] == ELFDATA2MSB;
    // Put together by hand in the file's own byte order, so that a foreign machine is named
    // correctly: B7 00 in a little-endian file is 183, EM_AARCH64.
    const auto type = bigEndian ? (identity[16] << 8) | identity[17] : identity[16] | (identity[17] << 8);
    const auto machine = bigEndian ? (identity[18] << 8) | identity[19] : identity[18] | (identity[19] << 8);
    object.machine = describeMachine (machine, elfClass);

    // Checked before the machine is compared: bytes missing from a short file are zeros in
    // `identity` and would pass for another machine.
    if (identityBytes < sizeof (identity))
        return withProblem (object, Kind::damaged, "it is cut short: it holds " + juce::String (bytes.getSize()) + " bytes, less than an ELF header");

    // Where ownMachine is EM_NONE, the word size and byte order must still match, because the
    // structures below are read without conversion.
    if ((ownMachine != EM_NONE && machine != ownMachine) || elfClass != ownClass || identity[EI_DATA] != ownData)
        return withProblem (object, Kind::otherMachine, {});

    // An executable is read as far as a shared object is (what it needs and what it exports, for
    // the program that loads the modules), but it is not one.
    if (type != ET_DYN && type != ET_EXEC)
        return withProblem (object, Kind::notSharedObject, {});

    const auto cutShort = [&] (juce::int64 needed)
    {
        return withProblem (object, Kind::damaged, "it is cut short: it holds " + juce::String (bytes.getSize()) + " of the " + juce::String (needed)
                                                       + " bytes its headers need");
    };

    Ehdr header {};

    if (! reader.readOne (0, header))
        return cutShort ((juce::int64) sizeof (Ehdr));

    // The entry size must match exactly, since the headers are read as an array of Phdr; the count
    // is bounded before memory is taken for it.
    if (header.e_phentsize != sizeof (Phdr) || header.e_phnum == 0 || header.e_phnum > elfBounds::maxProgramHeaders)
        return withProblem (object, Kind::damaged, "its program headers are malformed (" + juce::String (header.e_phnum) + " of " + juce::String (header.e_phentsize)
                                                       + " bytes; at most " + juce::String (elfBounds::maxProgramHeaders) + " are read)");

    // In a 64-bit file with e_phoff 64 and 11 headers of 56 bytes, the table ends at 64 + 616 =
    // 680, the least the file must hold.
    const auto headersEnd = (juce::int64) header.e_phoff + (juce::int64) header.e_phnum * (juce::int64) sizeof (Phdr);
    std::vector<Phdr> programs;

    if (header.e_phoff > (Address) maxElfFileBytes || ! reader.readMany ((juce::int64) header.e_phoff, header.e_phnum, programs))
        return cutShort (headersEnd);

    Segments segments;
    // Points into `programs`, which must not change while this is in use. If there are several
    // dynamic segments, the last one counts.
    const Phdr* dynamic = nullptr;
    auto needed = headersEnd;

    for (const auto& program : programs)
    {
        // A note segment out of these bounds is left out without making the object `damaged`, and
        // notes do not count towards the size the file needs.
        if (program.p_type == PT_NOTE && program.p_offset <= (Address) maxElfFileBytes && program.p_filesz <= (Address) maxElfFileBytes)
            object.notes.push_back ({ (juce::int64) program.p_offset, (juce::int64) program.p_filesz });

        if (program.p_type != PT_LOAD && program.p_type != PT_DYNAMIC)
            continue;

        // With both at most 1 GiB, their sum below is at most 2 GiB, which even a 32-bit Address
        // holds without wrapping.
        if (program.p_offset > (Address) maxElfFileBytes || program.p_filesz > (Address) maxElfFileBytes)
            return withProblem (object, Kind::damaged, "a segment of it lies beyond " + juce::String (maxElfFileBytes >> 20) + " MiB");

        needed = std::max (needed, (juce::int64) (program.p_offset + program.p_filesz));

        if (program.p_type == PT_LOAD)
            segments.loads.push_back (program);
        else
            dynamic = &program;
    }

    // The loader maps each segment as the headers say; a file shorter than that ends the process
    // that touches the missing part with SIGBUS.
    if (needed > bytes.getSize())
        return cutShort (needed);

    if (segments.loads.empty())
        return withProblem (object, Kind::damaged, "it has no loadable segment");

    // Set before the dynamic segment is read, as readDynamicSegment only ever changes the kind to
    // `damaged`. An object with no dynamic segment keeps this kind, with empty lists.
    object.kind = Kind::sharedObject;

    if (dynamic != nullptr)
        object = readDynamicSegment (reader, std::move (object), *dynamic, segments);

    // Done last, and only for an object that was read whole, so a damaged executable stays
    // `damaged` and keeps its problem.
    if (type == ET_EXEC && object.kind == Kind::sharedObject)
        object.kind = Kind::notSharedObject;

    return object;
}

juce::String findBuildId (ElfBytes& bytes, const ElfObject& object)
{
    constexpr juce::int64 maxNoteBytes = 64 * 1024;
    constexpr std::uint32_t maxBuildIdBytes = 64;
    // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    const auto alignUp = [] (size_t value) { return (value + 3) & ~(size_t) 3; };
    Reader reader { bytes };

    for (const auto& segment : object.notes)
    {
        std::vector<char> notes;

        // A segment that lies outside the file is skipped, and the next one is still tried.
        if (! reader.readMany (segment.offset, (size_t) std::min (segment.size, maxNoteBytes), notes))
            continue;

        // Each note: its name's and description's sizes and its type, then both, each padded to
        // 4 bytes. The sizes are 32-bit, so their sums cannot wrap.
        for (size_t at = 0; at + sizeof (Elf32_Nhdr) <= notes.size();)
        {
            // The header is copied out because a vector of char promises no alignment for it. The
            // 32-bit type serves both word sizes, as note headers have the same layout in each.
            Elf32_Nhdr header;
            std::memcpy (&header, notes.data() + at, sizeof (header));
            const auto name = at + sizeof (header);
            const auto description = alignUp (name + header.n_namesz);

            // The note runs past the bytes read, so where the next one starts is of no use either;
            // this ends the walk of this segment only.
            if (description + header.n_descsz > notes.size())
                break;

            // The name's size of 4 includes its NUL. In a first note with a 20-byte ID, the name
            // is at 12, the ID at 16 and the next note at 36.
            if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp (notes.data() + name, "GNU", 4) == 0
                && header.n_descsz > 0 && header.n_descsz <= maxBuildIdBytes)
                return juce::String::toHexString (notes.data() + description, (int) header.n_descsz, 0);

            at = alignUp (description + header.n_descsz);
        }
    }

    return {};
}

OpenedElfFile openElfFile (const juce::File& file)
{
    OpenedElfFile opened;
    auto regular = openRegularFile (file, maxElfFileBytes);

    if (regular.state != RegularFile::State::opened)
    {
        // The opener may give no text of its own; the message for a missing file then stands in,
        // so a failure always comes with a problem.
        opened.problem = regular.problem.isNotEmpty() ? regular.problem : juce::String (std::strerror (ENOENT));
        return opened;
    }

    opened.bytes = std::make_unique<FileElfBytes> (std::move (regular.fd), regular.size);
    return opened;
}

ElfObject readElfFile (const juce::File& file)
{
    auto opened = openElfFile (file);

    if (opened.bytes == nullptr)
    {
        // A new ElfObject starts as `unreadable`, so only the problem has to be filled in.
        ElfObject object;
        object.problem = opened.problem;
        return object;
    }

    // The opened file is given up on return. The object keeps offsets, not bytes, so a caller who
    // also wants the symbols or the build ID has to use openElfFile and keep its bytes.
    return readElfObject (*opened.bytes);
}

bool forEachDynamicSymbol (ElfBytes& bytes, const ElfObject& object, const std::function<bool (const ElfSymbol&)>& visit)
{
    Reader reader { bytes };

    // False here means that the symbols are unknown, not that there are none: symbolCount is also
    // 0 when no usable hash table was found.
    if (object.symbolCount <= 0 || object.strings.size > (juce::int64) elfBounds::maxStringTableBytes)
        return false;

    std::vector<char> strings;

    if (! reader.readMany (object.strings.offset, (size_t) object.strings.size, strings))
        return false;

    constexpr int block = 4096;
    std::vector<Sym> symbols;
    std::vector<std::uint16_t> versions;

    for (auto first = 0; first < object.symbolCount; first += block)
    {
        const auto count = std::min (block, object.symbolCount - first);

        if (! reader.readMany (object.symbols.offset + (juce::int64) first * (juce::int64) sizeof (Sym), (size_t) count, symbols)
            || (object.symbolVersions.size > 0 && ! reader.readMany (object.symbolVersions.offset + (juce::int64) first * 2, (size_t) count, versions)))
            return false;

        for (auto i = 0; i < count; ++i)
        {
            const auto& symbol = symbols[(size_t) i];

            // Symbol 0 is the reserved null entry. A name offset outside the table skips that
            // symbol and does not end the walk.
            if (first + i == 0 || symbol.st_name >= strings.size())
                continue;

            const auto* name = strings.data() + symbol.st_name;
            const auto* end = static_cast<const char*> (std::memchr (name, 0, strings.size() - symbol.st_name));

            // A name that runs to the table's end without a NUL is skipped, as is an empty one, so
            // `visit` always gets a name.
            if (end == nullptr || end == name)
                continue;

            const auto binding = bindingOf (symbol.st_info);
            const auto type = typeOf (symbol.st_info);
            ElfSymbol seen;
            // Points into the local string table, so the name is valid only during the call to
            // `visit`; a visitor that keeps it must copy it.
            seen.name = std::string_view (name, (size_t) (end - name));
            seen.defined = symbol.st_shndx != SHN_UNDEF && type != STT_SECTION && type != STT_FILE;
            seen.weak = binding == STB_WEAK;
            seen.global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;

            if (object.symbolVersions.size > 0)
            {
                // The top bit is the hidden flag and the rest the index: 0x8003 is version 3,
                // hidden. Without a version table both fields keep their defaults.
                seen.versionIndex = versions[(size_t) i] & 0x7fff;
                seen.hiddenVersion = (versions[(size_t) i] & 0x8000) != 0;
            }

            // Stopping early counts as success; false is kept for tables that could not be read.
            if (! visit (seen))
                return true;
        }
    }

    return true;
}

std::optional<bool> findPluginFactory (ElfBytes& bytes, const ElfObject& object)
{
    auto found = false;
    const auto read = forEachDynamicSymbol (bytes, object, [&] (const ElfSymbol& symbol)
                                            {
                                                // Set anew for each symbol, and the walk stops at
                                                // the first match so that no later symbol resets it.
                                                // An undefined reference to the name does not count
                                                // as an export.
                                                found = symbol.defined && symbol.global && symbol.name == "GetPluginFactory";
                                                return ! found;
                                            });

    return read ? std::optional<bool> (found) : std::nullopt;
}

juce::String getOwnMachineName()
{
    // On a machine without a constant above, this gives "machine 0" and the word size.
    return describeMachine (ownMachine, ownClass);
}

juce::String findHighestOfFamily (const juce::StringArray& defined, const juce::String& wanted)
{
    // Keeps the underscore: GLIBCXX_3.4.29 gives GLIBCXX_, which GLIBC_2.38 does not start with,
    // so the two families stay apart.
    const auto family = wanted.upToLastOccurrenceOf ("_", true, false);
    juce::String highest;

    if (family.isEmpty())
        return highest;

    for (const auto& version : defined)
        if (version.startsWith (family) && version.substring (family.length()).containsOnly ("0123456789.")
            && (highest.isEmpty() || version.compareNatural (highest) > 0))
            highest = version;

    return highest;
}

juce::String describeRawName (std::string_view name)
{
    constexpr size_t shown = 256;
    std::string text;
    // Noted before the name is shortened. The limit counts bytes of the input; an escaped byte
    // takes four characters, so the result can be longer than 256.
    const auto cut = name.size() > shown;
    name = name.substr (0, shown);

    for (size_t i = 0; i < name.size();)
    {
        const auto byte = (unsigned char) name[i];
        // The lead byte gives the sequence's length: 0xc3 starts one of 2 bytes. A continuation
        // byte with no lead gets 0 and is escaped.
        size_t length = byte < 0x80 ? 1 : (byte & 0xe0) == 0xc0 ? 2 : (byte & 0xf0) == 0xe0 ? 3 : (byte & 0xf8) == 0xf0 ? 4 : 0;

        // Also catches a character split by the 256-byte cut: the part that is left is escaped
        // byte by byte.
        if (length > 1 && (i + length > name.size() || ! isStrictUtf8 (name.data() + i, length)))
            length = 0;

        // The backslash is doubled so that a name that really contains the text \x1b cannot be
        // confused with an escaped byte 0x1b. NUL is below 0x20, so none reaches the result.
        if (length == 0 || byte < 0x20 || byte == 0x7f || byte == '\\')
        {
            static constexpr char digits[] = "0123456789abcdef";
            text += byte == '\\' ? std::string ("\\\\") : std::string ("\\x") + digits[byte >> 4] + digits[byte & 15];
            // Moves on by one byte only, so that a valid character right after a bad byte is still
            // recognised.
            ++i;
            continue;
        }

        text.append (name.data() + i, length);
        i += length;
    }

    return juce::String::fromUTF8 (text.data(), (int) text.size()) + (cut ? "..." : "");
}

}
