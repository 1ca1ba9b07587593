// SPDX-License-Identifier: ISC
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora
{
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
        // The shift turns bytes into whole MiB, rounded down: 10485760 gives 10.
        return notOpened (RegularFile::State::tooLarge, "it is larger than " + juce::String (maxBytes >> 20) + " MiB");
    }
}

RegularFile openRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    using State = RegularFile::State;
    const auto path = file.getFullPathName().toStdString();
    struct stat info {};

    if (::stat (path.c_str(), &info) != 0)
        return errno == ENOENT ? notOpened (State::missing) : notOpened (State::refused, std::strerror (errno));

    if (! S_ISREG (info.st_mode))
        return notOpened (State::refused, "it is not a regular file");

    RegularFile opened;
    // The path may have become a FIFO since stat, and O_NONBLOCK keeps open from waiting for a
    // writer. O_CLOEXEC keeps child processes from inheriting the descriptor.
    opened.fd = FileDescriptor (::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (! opened.fd.isValid())
        return notOpened (State::refused, std::strerror (errno));

    // Asks the open descriptor, not the path, which may name another file by now. The size used
    // below comes from this call too.
    if (::fstat (opened.fd.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return notOpened (State::refused, "it is not a regular file");

    if (info.st_size > maxBytes)
        return tooLarge (maxBytes);

    opened.state = State::opened;
    opened.size = (juce::int64) info.st_size;
    return opened;
}

RegularFile readRegularFile (const juce::File& file, juce::int64 maxBytes, std::string& bytes)
{
    auto opened = openRegularFile (file, maxBytes);

    if (opened.state != RegularFile::State::opened)
        return opened;

    // The extra byte lets the read that finds end-of-file fit without growing: for 100 bytes, the
    // first read may return 100 and the next asks for 1 and gets 0.
    bytes.assign ((size_t) opened.size + 1, '\0');
    size_t size = 0;

    for (;;)
    {
        if (size == bytes.size())
        {
            if ((juce::int64) bytes.size() > maxBytes)
                return tooLarge (maxBytes);

            // Capped one byte past the bound, so a full buffer of that size proves the file too
            // large. With maxBytes 1000 and an opened size of 300, the buffer goes 301, 602, 1001.
            bytes.resize ((size_t) std::min<juce::int64> ((juce::int64) bytes.size() * 2, maxBytes + 1));
        }

        const auto count = ::read (opened.fd.get(), bytes.data() + size, bytes.size() - size);

        if (count == 0)
            break;

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return notOpened (RegularFile::State::refused, std::strerror (errno));

        size += (size_t) count;
    }

    bytes.resize (size);
    // size is still the one seen at opening; bytes.size() is what was really read.
    return opened;
}

}
