// SPDX-License-Identifier: ISC
#pragma once

namespace velmora
{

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

}
