// SPDX-License-Identifier: ISC
#include <velmora_WriteWhole.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace velmora
{
namespace
{
    // Far more than a pipe holds (64 KiB by default), so the writer meets a full pipe many times.
    std::string makeBytes()
    {
        std::string bytes (4 * 1024 * 1024, '\0');

        // The cast keeps the low 8 bits. Within a block of 4096 the values repeat every 256 bytes,
        // but i / 4096 shifts each block by one: byte 0 is 0, while byte 4096 is 28672 + 1, which
        // is stored as 1. A lost, repeated or swapped block therefore shows up in the comparison.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (char) (i * 7 + i / 4096);

        return bytes;
    }

    struct Pipe
    {
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // does not allow that.
        Pipe() { EXPECT_EQ (::pipe2 (fds, O_CLOEXEC), 0); }
        ~Pipe()
        {
            closeReader();
            closeWriter();
        }

        void closeReader() { closeEnd (fds[0]); }
        void closeWriter() { closeEnd (fds[1]); }
        int reader() const { return fds[0]; }
        int writer() const { return fds[1]; }

    private:
        static void closeEnd (int& fd)
        {
            if (fd >= 0)
                ::close (fd);

            // Marks the end as closed, so the destructor does nothing after an early closeReader
            // or closeWriter. Closing the old number twice could hit a descriptor opened since.
            fd = -1;
        }

        int fds[2]{ -1, -1 };
    };

    // Returns only at end of file, once every write end is closed, or on an error other than
    // EINTR. After an error the caller gets the bytes read so far, so its comparison fails.
    std::string readAll (int fd)
    {
        std::string read;
        char buffer[8192];

        for (;;)
        {
            const auto count = ::read (fd, buffer, sizeof (buffer));

            if (count < 0 && errno == EINTR)
                continue;

            if (count <= 0)
                return read;

            read.append (buffer, (size_t) count);
        }
    }

    // A write to a pipe with no reader fails with EPIPE here rather than ending the test.
    struct ScopedPipeSignalIgnored
    {
        ScopedPipeSignalIgnored() { previous = std::signal (SIGPIPE, SIG_IGN); }
        ~ScopedPipeSignalIgnored() { std::signal (SIGPIPE, previous); }
        void (*previous) (int);
    };

    // Empty on purpose: a handler must be installed for a blocked call to be interrupted. SIG_IGN
    // would interrupt nothing, and the default action of SIGUSR1 ends the process.
    void interrupt (int) {}

    TEST (WriteWhole, EveryByteArrivesInOrderThroughAPipeThatWouldBlock)
    {
        const auto bytes = makeBytes();

        for (const auto nonBlocking : { false, true })
        {
            Pipe pipe;

            if (nonBlocking)
            {
                // Only the write end becomes non-blocking; readAll would take EAGAIN for the end
                // of the data.
                ASSERT_EQ (::fcntl (pipe.writer(), F_SETFL, O_NONBLOCK), 0);
            }

            std::string read;
            std::thread reader ([&] { read = readAll (pipe.reader()); });

            EXPECT_TRUE (writeWhole (pipe.writer(), bytes.data(), bytes.size())) << std::strerror (errno);
            // Gives readAll its end of file; without this the join below would never return.
            pipe.closeWriter();
            reader.join();

            EXPECT_EQ (read.size(), bytes.size()) << nonBlocking;
            // EXPECT_TRUE keeps a mismatch from printing both 4 MiB strings.
            EXPECT_TRUE (read == bytes) << nonBlocking;
        }
    }

    TEST (WriteWhole, SignalsThatInterruptTheWriteLoseNoByte)
    {
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = interrupt; // without SA_RESTART, so a blocked write returns early
        ASSERT_EQ (::sigaction (SIGUSR1, &action, &previous), 0);

        const auto bytes = makeBytes();
        Pipe pipe;
        std::atomic<bool> done { false };
        auto result = false;
        std::thread writer ([&]
                            {
                                result = writeWhole (pipe.writer(), bytes.data(), bytes.size());
                                done = true;
                                pipe.closeWriter();
                            });

        std::string read;
        char buffer[4096];

        while (read.size() < bytes.size())
        {
            // One signal per pass while the writer runs. A pass takes at most 4096 bytes, so 4 MiB
            // needs at least 1024 passes. The thread is joined only after the loop, so its handle
            // stays valid.
            if (! done)
                ::pthread_kill (writer.native_handle(), SIGUSR1);

            const auto count = ::read (pipe.reader(), buffer, sizeof (buffer));

            if (count > 0)
                read.append (buffer, (size_t) count);
            else if (count == 0 || errno != EINTR)
                break;
        }

        // Join first: it makes the plain bool result readable here, and no signal can reach the
        // writer once the old action is restored.
        writer.join();
        ::sigaction (SIGUSR1, &previous, nullptr);

        EXPECT_TRUE (result);
        EXPECT_TRUE (read == bytes);
    }

    TEST (WriteWhole, AFailureSaysWhyInErrno)
    {
        const ScopedPipeSignalIgnored ignored;
        const auto bytes = makeBytes();

        struct Case
        {
            const char* name;
            int expectedError;
            std::function<int (Pipe&)> open; // the descriptor to write to
        };

        const Case cases[]{
            { "no descriptor", EBADF, [] (Pipe&) { return -1; } },
            { "a full device", ENOSPC, [] (Pipe&) { return ::open ("/dev/full", O_WRONLY | O_CLOEXEC); } },
            { "a read-only descriptor", EBADF, [] (Pipe& pipe) { return pipe.reader(); } },
            { "a pipe whose reader has gone", EPIPE, [] (Pipe& pipe) { pipe.closeReader(); return pipe.writer(); } },
        };

        for (const auto& c : cases)
        {
            Pipe pipe;
            const auto fd = c.open (pipe);
            // Cleared after open, so an error left by the setup cannot pass for one from
            // writeWhole.
            errno = 0;

            EXPECT_FALSE (writeWhole (fd, bytes.data(), bytes.size())) << c.name;
            EXPECT_EQ (errno, c.expectedError) << c.name << ": " << std::strerror (errno);

            // Only the /dev/full descriptor is closed here; Pipe owns its own ends, and -1 needs
            // no close.
            if (fd != pipe.reader() && fd != pipe.writer() && fd >= 0)
                ::close (fd);
        }
    }

    // The reader goes while the writer waits for room (poll then reports POLLERR), or before it
    // writes: either way the answer is EPIPE, not a wait for ever.
    TEST (WriteWhole, ANonBlockingPipeWhoseReaderGoesWhileItIsFullFails)
    {
        const ScopedPipeSignalIgnored ignored;
        const auto bytes = makeBytes();
        Pipe pipe;
        ASSERT_EQ (::fcntl (pipe.writer(), F_SETFL, O_NONBLOCK), 0);
        // Nobody reads, so 4 MiB can never fit, and the write can end only through the close after
        // 20 ms.
        std::thread reader ([&]
                            {
                                ::usleep (20000);
                                pipe.closeReader();
                            });
        errno = 0;

        EXPECT_FALSE (writeWhole (pipe.writer(), bytes.data(), bytes.size()));
        EXPECT_EQ (errno, EPIPE) << std::strerror (errno);
        reader.join();
    }

    TEST (WriteWhole, NothingToWriteIsDoneAtOnce)
    {
        // With no bytes even -1 succeeds, though it gives EBADF when there is data to write.
        EXPECT_TRUE (writeWhole (-1, "", 0));
    }
}
}
