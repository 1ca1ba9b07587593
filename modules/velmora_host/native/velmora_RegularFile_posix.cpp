// SPDX-License-Identifier: ISC
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora
{
FileIdentity FileIdentity::of (const struct stat& info)
{
    // Seconds and nanoseconds become one number, so 5 s and 7 ns give 5000000007, and two writes
    // within one second can still differ.
    return { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino, (juce::int64) info.st_size,
             (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec };
}

std::optional<FileIdentity> FileIdentity::of (const char* path)
{
    struct stat info {};
    return ::stat (path, &info) == 0 ? std::optional<FileIdentity> (of (info)) : std::nullopt;
}

namespace
{
    RegularFile notOpened (RegularFile::State state, const juce::String& problem = {})
    {
        RegularFile file;
        file.state = state;
        file.problem = problem;
        return file;
    }

    RegularFile tooLarge (juce::int64 maxBytes)
    {
        // The shift turns bytes into whole MiB: a bound of 16777216 is shown as 16.
        return notOpened (RegularFile::State::tooLarge, "it is larger than " + juce::String (maxBytes >> 20) + " MiB");
    }
}

RegularFile openRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    using State = RegularFile::State;
    const auto path = file.getFullPathName().toStdString();
    struct stat info {};

    // Only ENOENT counts as missing. Another failure, such as a folder that may not be searched,
    // is refused with the system's own text.
    if (::stat (path.c_str(), &info) != 0)
        return errno == ENOENT ? notOpened (State::missing) : notOpened (State::refused, std::strerror (errno));

    if (! S_ISREG (info.st_mode))
        return notOpened (State::refused, "it is not a regular file");

    RegularFile opened;
    // The path may name something else by now, so the flags keep a FIFO from blocking and a
    // terminal from becoming the controlling one. Child programs do not inherit the descriptor
    // across exec.
    opened.fd = FileDescriptor (::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (! opened.fd.isValid())
        return notOpened (State::refused, std::strerror (errno));

    // This overwrites info, so the type and size used from here on belong to the file actually
    // open, not to what the path named earlier.
    if (::fstat (opened.fd.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return notOpened (State::refused, "it is not a regular file");

    if (info.st_size > maxBytes)
        return tooLarge (maxBytes);

    opened.state = State::opened;
    opened.size = (juce::int64) info.st_size;
    return opened;
}

bool readFromStart (int fd, juce::int64 expectedBytes, juce::int64 maxBytes, std::string& bytes)
{
    // The spare byte lets a file of the expected size reach its end without growing the buffer:
    // for 100 bytes, 101 are set aside, the first read fills 100 and the next returns 0. It also
    // keeps the size above zero, so that doubling works.
    bytes.assign ((size_t) juce::jlimit ((juce::int64) 0, maxBytes, expectedBytes) + 1, '\0');
    size_t size = 0;

    for (;;)
    {
        if (size == bytes.size())
        {
            // The buffer grows to maxBytes + 1 at most. Filling that last byte proves the file too
            // large, while one of exactly maxBytes still passes.
            if ((juce::int64) bytes.size() > maxBytes)
            {
                errno = EFBIG;
                return false;
            }

            bytes.resize ((size_t) std::min<juce::int64> ((juce::int64) bytes.size() * 2, maxBytes + 1));
        }

        const auto count = ::pread (fd, bytes.data() + size, bytes.size() - size, (off_t) size);

        if (count == 0)
            break;

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return false;

        size += (size_t) count;
    }

    // Cut to what was read only on success; after a failure bytes may hold part of the file and
    // padding.
    bytes.resize (size);
    return true;
}

RegularFile readRegularFile (const juce::File& file, juce::int64 maxBytes, std::string& bytes)
{
    auto opened = openRegularFile (file, maxBytes);

    if (opened.state != RegularFile::State::opened)
        return opened;

    // The size in the result stays the one seen at opening; bytes.size() is what was really read.
    if (! readFromStart (opened.fd.get(), opened.size, maxBytes, bytes))
        return errno == EFBIG ? tooLarge (maxBytes) : notOpened (RegularFile::State::refused, std::strerror (errno));

    return opened;
}

// A failure or an excess can show up after pieces were handed over, so what the callback gathered
// counts only if the returned state is opened.
RegularFile readRegularFileInPieces (const juce::File& file, juce::int64 maxBytes,
                                     const std::function<bool (std::string_view, bool)>& read)
{
    constexpr size_t pieceBytes = 32 * 1024;
    auto opened = openRegularFile (file, maxBytes);

    if (opened.state != RegularFile::State::opened)
        return opened;

    std::string piece (pieceBytes, '\0');
    juce::int64 offset = 0;

    for (;;)
    {
        const auto count = ::pread (opened.fd.get(), piece.data(), piece.size(), (off_t) offset);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return notOpened (RegularFile::State::refused, std::strerror (errno));

        // It may have grown since it was opened.
        if ((offset += count) > maxBytes)
            return tooLarge (maxBytes);

        // The end is known only from a read of 0 bytes, so the piece marked last is the empty one.
        // An empty file gives just that one call.
        if (! read (std::string_view (piece.data(), (size_t) count), count == 0) || count == 0)
            return opened;
    }
}

}
