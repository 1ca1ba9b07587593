// SPDX-License-Identifier: ISC
#pragma once

#include "velmora_FileDescriptor_posix.h"

#include <sys/stat.h>

namespace velmora
{

/** What tells one version of a file from another without reading it: a file replaced, written
    or touched since has another device, inode, size or modification time. */
struct FileIdentity
{
    juce::uint64 device = 0, inode = 0;
    juce::int64 size = 0, modified = 0; // nanoseconds since 1970

    bool operator== (const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size && modified == other.modified;
    }

    bool operator!= (const FileIdentity& other) const { return ! operator== (other); }

    static FileIdentity of (const struct stat&);

    /** Through links, as the loader opens files; nothing when there is no file. */
    static std::optional<FileIdentity> of (const char* path);
};

/** Outside files a host reads (a catalog, a bundle's module-information file or module): only a
    regular file is opened, and of at most a bounded size. */
struct RegularFile
{
    enum class State
    {
        opened,
        missing,    // nothing there
        tooLarge,   // larger than the bound
        refused     // not a regular file, or it cannot be opened or read: problem says why
    };

    State state = State::refused;
    FileDescriptor fd;   // when opened
    juce::int64 size = 0;
    juce::String problem;
};

/** Looked at with stat before it is opened (opening a FIFO or a device may block or act on it),
    opened without blocking, following links, and looked at again once open. */
RegularFile openRegularFile (const juce::File&, juce::int64 maxBytes);

/** The whole file, read to its end (it may have grown since it was opened), never past maxBytes:
    bytes is filled when the state is opened. */
RegularFile readRegularFile (const juce::File&, juce::int64 maxBytes, std::string& bytes);

/** The whole file as readRegularFile reads it, given to read in pieces as they come (the last,
    which may be empty, marked), so that it is never held whole; read returns false to stop,
    which leaves the state opened. */
RegularFile readRegularFileInPieces (const juce::File&, juce::int64 maxBytes,
                                     const std::function<bool (std::string_view piece, bool last)>& read);

/** What an open file holds from its start to its end, whatever size it claims (expectedBytes
    only sizes the first read; the files of /proc claim 0), never past maxBytes. False with
    errno set when it cannot be read, EFBIG when it holds more than maxBytes. */
bool readFromStart (int fd, juce::int64 expectedBytes, juce::int64 maxBytes, std::string& bytes);

}
