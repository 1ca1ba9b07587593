// SPDX-License-Identifier: ISC
// The framework's font, image and compression code over the stand-ins: every call fails at its
// first step and nothing crashes. Each input is one the real library reads, so a program that
// links the real library again fails here.
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#if VELMORA_STANDIN_IMAGE_LIBS
 #include <zlib.h>
#endif

// The framework's own test font (Karla), as bytes.
#include <juce_graphics/fonts/juce_TypefaceTestData.cpp>

namespace velmora
{
namespace
{
    TEST (StandIn, MakesNoTypeface)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        // Binding by reference keeps the array type, so sizeof gives the font's full byte count
        // and not the size of a pointer.
        const auto& font = juce::FontBinaryData::Karla_Regular_Typo_On_Offsets_Off;
        const juce::Span<const std::byte> bytes (reinterpret_cast<const std::byte*> (font), sizeof (font));

        EXPECT_EQ (juce::Typeface::createSystemTypefaceFor (bytes), nullptr);
        EXPECT_EQ (juce::Typeface::findSystemTypeface(), nullptr);
        EXPECT_TRUE (juce::Font::findAllTypefaceNames().isEmpty());
    }

    TEST (StandIn, DrawsNoText)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        // The last argument clears the image to transparent black, so a pixel that differs later
        // must have come from the text.
        juce::Image image (juce::Image::ARGB, 64, 16, true);

        {
            // The inner block ends the Graphics object, and with it any pending drawing, before
            // the pixels are read.
            juce::Graphics graphics (image);
            graphics.setColour (juce::Colours::white);
            graphics.drawText ("Velmora", image.getBounds(), juce::Justification::centred);
            graphics.drawFittedText ("Velmora", image.getBounds(), juce::Justification::centred, 1);
        }

        // ASSERT stops at the first differing pixel, where EXPECT could report up to 64 * 16 =
        // 1024 failures.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ASSERT_EQ (image.getPixelAt (x, y), juce::Colours::transparentBlack) << x << ", " << y;
    }

    TEST (StandIn, DecodesAndEncodesNoImage)
    {
#if ! VELMORA_STANDIN_IMAGE_LIBS
        // GTEST_SKIP returns from the test, so nothing below it runs in such a build.
        GTEST_SKIP() << "this framework tree compiles its own image libraries";
#endif
        const juce::ScopedJuceInitialiser_GUI framework;
        const juce::File assets (VELMORA_JUCE_ASSETS);
        juce::PNGImageFormat png;
        juce::JPEGImageFormat jpeg;

        const std::pair<juce::ImageFileFormat*, juce::File> cases[]{
            { &png, assets.getChildFile ("juce_icon.png") },
            { &jpeg, assets.getChildFile ("portmeirion.jpg") },
        };

        for (const auto& [format, file] : cases)
        {
            SCOPED_TRACE (file.getFileName().toStdString());
            juce::FileInputStream header (file);
            ASSERT_TRUE (header.openedOk());
            // Recognising the header shows that the file was found and has the right format, so
            // the failures below come from decoding and not from a bad input.
            ASSERT_TRUE (format->canUnderstand (header));

            // canUnderstand has already consumed bytes from the first stream, so decoding gets a
            // fresh one that starts at the beginning of the file.
            juce::FileInputStream in (file);
            EXPECT_FALSE (format->decodeImage (in).isValid());
            EXPECT_FALSE (juce::ImageFileFormat::loadFrom (file).isValid());

            const juce::Image image (juce::Image::RGB, 8, 8, true);
            juce::MemoryOutputStream out;
            format->writeImageToStream (image, out);
            // The outcome is judged by the bytes that reached the stream: even a lone header would
            // fail.
            EXPECT_EQ (out.getDataSize(), 0u);
        }
    }

    TEST (StandIn, CompressesAndDecompressesNothing)
    {
#if ! VELMORA_STANDIN_IMAGE_LIBS
        GTEST_SKIP() << "this framework tree compiles its own zlib";
#endif
        // "velmora", compressed by gzip.
        const unsigned char compressed[]{ 0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x2b, 0x4b, 0xcd, 0xc9,
                                          0xcd, 0x2f, 0x4a, 0x04, 0x00, 0xb3, 0xd7, 0x54, 0xbb, 0x07, 0x00, 0x00, 0x00 };
        // The memory stream reads the array in place (false means no copy), so the array must
        // outlive it. The decompressor owns that stream and deletes it (true).
        juce::GZIPDecompressorInputStream in (new juce::MemoryInputStream (compressed, sizeof (compressed), false),
                                              true,
                                              juce::GZIPDecompressorInputStream::gzipFormat);
        char text[16]{};
        EXPECT_EQ (in.read (text, sizeof (text)), 0);

        // The writer finishes its stream when it is flushed and when it is destroyed.
        for (const auto flushFirst : { false, true })
        {
            // Declared outside the inner block because the compressor may write to it while being
            // destroyed. The size is read only after that.
            juce::MemoryOutputStream out;
            {
                juce::GZIPCompressorOutputStream gzip (out);
                EXPECT_FALSE (gzip.write ("velmora", 7));

                if (flushFirst)
                    gzip.flush();
            }
            EXPECT_EQ (out.getDataSize(), 0u);
        }
    }

    TEST (StandIn, ComputesWhatNeedsNoLibrary)
    {
        // FT_MulFix multiplies 16.16 fixed-point numbers: 3.0 (3 << 16) times 0.5 (1 << 15) gives
        // 1.5 (3 << 15). The raw product, 6442450944, does not fit in 32 bits. Halves round away
        // from zero, so 1 * 32768 / 65536 = 0.5 gives 1 and its negative gives -1, while 32767 /
        // 65536 falls just short and gives 0.
        const std::pair<std::pair<FT_Long, FT_Long>, FT_Long> products[]{
            { { 3 << 16, 1 << 15 }, 3 << 15 },
            { { -(3 << 16), 1 << 15 }, -(3 << 15) },
            { { 1, 1 << 15 }, 1 },
            { { -1, 1 << 15 }, -1 },
            { { 1, (1 << 15) - 1 }, 0 },
        };

        for (const auto& [factors, product] : products)
            EXPECT_EQ (FT_MulFix (factors.first, factors.second), product) << factors.first << " * " << factors.second;

#if VELMORA_STANDIN_IMAGE_LIBS
        const auto* digits = reinterpret_cast<const Bytef*> ("123456789");
        // 0xcbf43926 is the standard check value of CRC-32 for these nine digits.
        EXPECT_EQ (crc32 (0, digits, 9), 0xcbf43926u);
        // Passing the first result back in continues the checksum, so 4 bytes and then 5 must
        // equal all 9 at once.
        EXPECT_EQ (crc32 (crc32 (0, digits, 4), digits + 4, 5), 0xcbf43926u);
        // By zlib's convention a null buffer asks for the initial value, which is 0.
        EXPECT_EQ (crc32 (0, nullptr, 0), 0u);
#endif
    }
}
}
