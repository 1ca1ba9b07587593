// SPDX-License-Identifier: ISC
#include "ProcFile.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::catalog
{
namespace
{
    // /proc reports a size of 0 for what it holds; the whole of it is read all the same.
    TEST (ProcFile, AFileThatReportsNoSizeIsReadWhole)
    {
        struct stat info
        {
        };
        ASSERT_EQ (::stat ("/proc/self/status", &info), 0);
        // Holds up the premise of the test: with a real size here, the read below would not show
        // that a size of 0 is no sign of an empty file.
        ASSERT_EQ (info.st_size, 0);

        const auto status = readProcFile ("/proc/self/status");

        EXPECT_EQ (status.rfind ("Name:", 0), 0u) << status;
        EXPECT_NE (status.find ("\nUid:"), std::string::npos);
        EXPECT_EQ (status.back(), '\n');
    }

    TEST (ProcFile, AFileKeptOpenIsReadAgainFromItsStart)
    {
        const auto fd = ::open ("/proc/self/stat", O_RDONLY | O_CLOEXEC);
        ASSERT_GE (fd, 0);

        const auto first = readProcFile (fd);
        // Both calls share one descriptor and so one file offset; a plain read that went on from
        // where the first ended would give nothing here.
        const auto second = readProcFile (fd);
        ::close (fd);

        EXPECT_EQ (first.rfind (std::to_string (::getpid()) + " (", 0), 0u) << first;
        // Only the start is compared, since later fields, such as the CPU times, can change
        // between the two reads.
        EXPECT_EQ (second.substr (0, 20), first.substr (0, 20));
        EXPECT_EQ (readProcFile (-1), "");
    }

    // Each is an answer at once (nothing), never a wait or an allocation of what it claims.
    TEST (ProcFile, WhatIsNotASmallRegularFileReadsAsNothing)
    {
        const juce::TemporaryFile folder;
        ASSERT_TRUE (folder.getFile().createDirectory());
        const auto fifo = folder.getFile().getChildFile ("fifo").getFullPathName().toStdString();
        ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
        const auto large = folder.getFile().getChildFile ("large");
        // One byte over the limit, as "x" takes a single byte in UTF-8.
        ASSERT_TRUE (large.replaceWithText (juce::String::repeatedString ("x", (int) maxProcFileBytes + 1)));
        const auto justSmallEnough = folder.getFile().getChildFile ("small");
        ASSERT_TRUE (justSmallEnough.replaceWithText (juce::String::repeatedString ("x", (int) maxProcFileBytes)));

        // Nothing has the FIFO open for writing, so a blocking open for reading would hang the
        // test here.
        EXPECT_EQ (readProcFile (fifo), "");
        EXPECT_EQ (readProcFile ("/nonexistent/status"), "");
        EXPECT_EQ (readProcFile ("/proc/self"), "");
        EXPECT_EQ (readProcFile (large.getFullPathName().toStdString()), "");
        EXPECT_EQ (readProcFile (justSmallEnough.getFullPathName().toStdString()).size(), (size_t) maxProcFileBytes);

        // TemporaryFile's destructor deletes a file or an empty folder, not a folder with files in
        // it, so the tree is removed first.
        folder.getFile().deleteRecursively();
    }
}
}
