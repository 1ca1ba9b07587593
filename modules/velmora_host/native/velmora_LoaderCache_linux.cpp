// SPDX-License-Identifier: ISC
namespace velmora
{
namespace
{
    constexpr std::string_view oldMagic = "ld.so-1.7.0", newMagic = "glibc-ld.so.cache1.1";
    // Both entry sizes serve to check a count read from the file: it is compared with the bytes
    // left divided by the entry size, so no table is walked past the end of the data.
    constexpr size_t newHeaderBytes = 48, newEntryBytes = 24, oldHeaderBytes = 16, oldEntryBytes = 12;
    constexpr std::uint64_t hwcapsExtension = (std::uint64_t) 1 << 62;

    // The flags ldconfig gives libraries that this machine's loader takes (glibc's
    // _DL_CACHE_DEFAULT_ID); elsewhere any ELF library, whose headers are checked when it is read.
#if defined(__x86_64__)
    constexpr std::int32_t ownFlags = 0x0303;
#elif defined(__aarch64__)
    constexpr std::int32_t ownFlags = 0x0a03;
#else
    constexpr std::int32_t ownFlags = 0;
#endif

    template <typename T>
    T readAt (const char* bytes, size_t at)
    {
        // Copied out rather than read through a cast pointer, since the offset need not be aligned
        // for T. The caller must have checked that sizeof (T) bytes lie at that offset.
        T value;
        std::memcpy (&value, bytes + at, sizeof (T));
        return value;
    }

    // The view points into the table and lives no longer than it. There is none when the offset
    // lies outside the table, or when no terminating zero is found within both the table and
    // maxNameBytes.
    std::optional<std::string_view> stringAt (const char* table, size_t tableSize, std::uint32_t at)
    {
        if (at >= tableSize)
            return {};

        const auto* end = static_cast<const char*> (std::memchr (table + at, 0, std::min (tableSize - at, (size_t) elfBounds::maxNameBytes)));
        return end == nullptr ? std::nullopt : std::optional<std::string_view> (std::string_view (table + at, (size_t) (end - table - at)));
    }

    // Flags of 1 pass on every machine. Without flags of its own, a machine also takes entries
    // whose low byte is 3, whatever the higher bits say.
    bool isOwnKind (std::int32_t flags)
    {
        return ownFlags != 0 ? (flags == ownFlags || flags == 1) : (flags & 0xff) == 3 || flags == 1;
    }
}

// Entries are tried in the file's order. The first accepted hwcaps build ends the search, even
// when a plain entry came before it; with a null isSupported, those builds are passed over.
std::string LoaderCache::find (std::string_view name, const std::function<bool (std::string_view)>& isSupported) const
{
    constexpr std::string_view hwcaps = "/glibc-hwcaps/";
    std::string plain;
    const auto indices = byName.find (std::string (name));

    if (indices == byName.end())
        return plain;

    for (const auto index : indices->second)
    {
        const auto& entry = entries[index];

        if (! entry.hardwareCapabilities)
        {
            // The first plain entry wins over later duplicates, but the loop goes on because an
            // accepted hwcaps build may still follow.
            if (plain.empty())
                plain = entry.path;

            continue;
        }

        // ldconfig lists the builds for newer processors first.
        const auto at = entry.path.find (hwcaps);
        // For /usr/lib/glibc-hwcaps/x86-64-v3/libz.so this leaves "x86-64-v3/libz.so", and
        // isSupported is asked about "x86-64-v3". A path without such a folder leaves it empty,
        // and the entry is skipped.
        const auto folder = at == std::string::npos ? std::string_view() : std::string_view (entry.path).substr (at + hwcaps.size());

        if (! folder.empty() && isSupported != nullptr && isSupported (folder.substr (0, folder.find ('/'))))
            return entry.path;
    }

    return plain;
}

// Data in neither format, or with a count too large for its size, gives an empty cache rather than
// an error.
LoaderCache parseLoaderCache (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    LoaderCache cache;
    size_t start = 0;

    // The old format's table, when there is one, comes first; the new format follows it.
    if (size >= oldHeaderBytes && std::string_view (bytes, oldMagic.size()) == oldMagic)
    {
        const auto count = (size_t) readAt<std::uint32_t> (bytes, oldMagic.size() + 1);

        if (count > (size - oldHeaderBytes) / oldEntryBytes)
            return cache;

        // The new header starts at the next multiple of 8: three old entries end at 16 + 3 * 12 =
        // 52, so it is looked for at 56.
        start = (oldHeaderBytes + count * oldEntryBytes + 7) & ~(size_t) 7;
    }

    // The first test must come before the subtraction, which would wrap if rounding up had moved
    // start past the end.
    if (start > size || size - start < newHeaderBytes || std::string_view (bytes + start, newMagic.size()) != newMagic)
        return cache;

    const auto* section = bytes + start;
    const auto sectionSize = size - start;
    const auto count = (size_t) readAt<std::uint32_t> (section, 20);

    if (count > (sectionSize - newHeaderBytes) / newEntryBytes)
        return cache;

    for (size_t i = 0; i < count; ++i)
    {
        const auto at = newHeaderBytes + i * newEntryBytes;
        const auto flags = readAt<std::int32_t> (section, at);
        const auto hwcap = readAt<std::uint64_t> (section, at + 16);

        // Strings are placed from the start of the new format's header.
        const auto name = stringAt (section, sectionSize, readAt<std::uint32_t> (section, at + 4));
        const auto path = stringAt (section, sectionSize, readAt<std::uint32_t> (section, at + 8));

        // One unusable entry is passed over without giving up the rest. A nonzero hwcap without
        // the extension bit is a kind of build that find does not handle.
        if (! isOwnKind (flags) || ! name.has_value() || ! path.has_value() || name->empty() || path->empty()
            || (hwcap != 0 && (hwcap & hwcapsExtension) == 0))
            continue;

        // The index is taken before the entry is added, so it is the one the entry is about to
        // get.
        cache.byName[std::string (*name)].push_back (cache.entries.size());
        cache.entries.push_back ({ std::string (*name), std::string (*path), hwcap != 0 });
    }

    return cache;
}

std::shared_ptr<const LoaderCache> readLoaderCache()
{
    struct Read
    {
        FileIdentity identity;
        std::shared_ptr<const LoaderCache> cache;
    };

    static std::mutex lock;
    static Read last;

    const auto identity = FileIdentity::of (loaderCacheFile);

    {
        const std::scoped_lock held (lock);

        // The lock covers just the look at last and its replacement, not the reading, so two
        // threads may parse the same file at once. A caller's shared pointer keeps its cache alive
        // after last is replaced.
        if (last.cache != nullptr && identity.has_value() && last.identity == *identity)
            return last.cache;
    }

    std::string bytes;
    const auto read = readRegularFile (juce::File (loaderCacheFile), (juce::int64) maxLoaderCacheBytes, bytes);
    auto cache = std::make_shared<const LoaderCache> (read.state == RegularFile::State::opened ? parseLoaderCache (bytes.data(), bytes.size())
                                                                                                : LoaderCache());

    // Kept only when the file is as it was before it was read: one ldconfig replaced meanwhile
    // is read again next time.
    if (identity.has_value() && FileIdentity::of (loaderCacheFile) == identity)
    {
        const std::scoped_lock held (lock);
        last = { *identity, cache };
    }

    return cache;
}

}
