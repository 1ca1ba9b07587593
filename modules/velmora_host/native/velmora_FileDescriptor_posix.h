// SPDX-License-Identifier: ISC
#pragma once

// Not part of velmora_host.h, which includes no system header: code of a POSIX host that wants
// it includes this header itself.

#include <unistd.h>
#include <utility>

namespace velmora
{

/** Owns a POSIX file descriptor and closes it when it goes. */
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int fd) noexcept : descriptor (fd) {}
    ~FileDescriptor() { reset(); }

    FileDescriptor (FileDescriptor&& other) noexcept : descriptor (std::exchange (other.descriptor, -1)) {}

    FileDescriptor& operator= (FileDescriptor&& other) noexcept
    {
        reset();
        descriptor = std::exchange (other.descriptor, -1);
        return *this;
    }

    int get() const noexcept { return descriptor; }
    bool isValid() const noexcept { return descriptor >= 0; }
    int release() noexcept { return std::exchange (descriptor, -1); }

    void reset() noexcept
    {
        if (descriptor >= 0)
            ::close (descriptor);

        descriptor = -1;
    }

private:
    int descriptor = -1;
};

}
