// SPDX-License-Identifier: ISC
#include "ScanResult.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Baseline that the tests copy and then change in one or two fields. The name and descriptive name
// are equal, which keeps descriptiveName out of the document unless a test makes them differ.
juce::PluginDescription delayDescription()
{
    juce::PluginDescription d;
    d.name = "Delay";
    d.descriptiveName = "Delay";
    d.pluginFormatName = "VST3";
    d.category = "Fx|Delay";
    d.manufacturerName = "Acme";
    d.version = "1.2.0";
    d.fileOrIdentifier = "C:\\Program Files\\Common Files\\VST3\\Delay.vst3";
    d.uniqueId = 0x1a2b3c4d;
    d.isInstrument = false;
    // Times are milliseconds since 1970 and are written in hexadecimal: 1715000000000 becomes
    // 18f4df73e00.
    d.lastFileModTime = juce::Time (1715000000000);
    d.lastInfoUpdateTime = juce::Time (1778196434000);
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.hasSharedContainer = false;
    d.hasARAExtension = false;
    d.deprecatedUid = 0x5e6f7081;
    return d;
}

// OwnedArray deletes its elements, so each description is copied to the heap before it is added.
juce::String documentFor (std::initializer_list<juce::PluginDescription> descriptions)
{
    juce::OwnedArray<juce::PluginDescription> found;

    for (const auto& d : descriptions)
        found.add (new juce::PluginDescription (d));

    return velmora::createScanResultText (found);
}

// The value of the first occurrence of name="..." in the text.
juce::String attribute (const juce::String& text, const juce::String& name)
{
    // The leading space and the =" keep "file" from matching fileTime. Quotes inside values are
    // escaped, so the next quote ends the value. A missing attribute gives an empty string, and
    // "version" would find the XML declaration's 1.0 first.
    return text.fromFirstOccurrenceOf (" " + name + "=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}

TEST (ScanResult, OneDescriptionGivesTheDocumentLineForLine)
{
    // A new line starts once the attributes on the current one, each counted with its leading
    // space, exceed 60 characters. The uniqueId line reaches exactly 60 after fileTime (20 + 17 +
    // 23) and so takes infoUpdateTime too; the numInputs line reaches 61 after hasARAExtension and
    // breaks before uid.
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<SCAN_RESULT>\r\n"
        "  <PLUGIN name=\"Delay\" format=\"VST3\" category=\"Fx|Delay\" manufacturer=\"Acme\"\r\n"
        "          version=\"1.2.0\" file=\"C:\\Program Files\\Common Files\\VST3\\Delay.vst3\"\r\n"
        "          uniqueId=\"1a2b3c4d\" isInstrument=\"0\" fileTime=\"18f4df73e00\" infoUpdateTime=\"19e04c44c50\"\r\n"
        "          numInputs=\"2\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\"\r\n"
        "          uid=\"5e6f7081\"/>\r\n"
        "</SCAN_RESULT>\r\n";

    EXPECT_EQ (documentFor ({ delayDescription() }), expected);
}

TEST (ScanResult, ElementsFollowTheDescriptionsInOrder)
{
    // The order B, A, C is neither ascending nor descending, so a sorted result would fail.
    auto first = delayDescription(), second = delayDescription(), third = delayDescription();
    first.name = "B";
    second.name = "A";
    third.name = "C";

    const auto text = documentFor ({ first, second, third });
    const auto a = text.indexOf ("name=\"A\""), b = text.indexOf ("name=\"B\""), c = text.indexOf ("name=\"C\"");

    EXPECT_TRUE (b >= 0 && b < a && a < c) << text;

    int elements = 0;

    // Searching on from i + 1 steps past the current match; without it the loop would find the
    // same element for ever.
    for (auto i = text.indexOf ("<PLUGIN "); i >= 0; i = text.indexOf (i + 1, "<PLUGIN "))
        ++elements;

    EXPECT_EQ (elements, 3);
}

TEST (ScanResult, AttributeValuesAreEscapedToPlainAscii)
{
    // References are decimal code points: C3 A9 is U+00E9, written as 233, and the four-byte
    // character gives one reference, 127929, not a surrogate pair. The backquote is escaped
    // although it is printable ASCII. Line ends in a value become references, so they can't be
    // confused with the layout's own.
    const struct
    {
        const char* utf8;
        const char* written;
    } cases[] = {
        { "Caf\xc3\xa9 & Co", "Caf&#233; &amp; Co" },
        { "a\x01z", "a&#1;z" },
        { "back`quote", "back&#96;quote" },
        { "del\x7f", "del&#127;" },
        { "\"<tag>\"", "&quot;&lt;tag&gt;&quot;" },
        { "line\r\nend", "line&#13;&#10;end" },
        { "kept !#$%'()*+,-./:;=?@[\\]_{|}~", "kept !#$%'()*+,-./:;=?@[\\]_{|}~" },
        { "\xf0\x9f\x8e\xb9", "&#127929;" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.utf8);
        auto d = delayDescription();
        d.name = juce::String::fromUTF8 (c.utf8);
        // Kept equal to the name so that no descriptiveName attribute is written.
        d.descriptiveName = d.name;

        const auto text = documentFor ({ d });

        EXPECT_EQ (attribute (text, "name"), c.written);
        const auto bytes = text.toStdString();
        // Where char is signed, bytes from 0x80 up are negative and would pass the comparison
        // without the cast.
        const auto isAscii = [] (char byte) { return (unsigned char) byte < 0x80; };
        EXPECT_TRUE (std::all_of (bytes.begin(), bytes.end(), isAscii));
    }
}

TEST (ScanResult, IdentifiersAreUnsignedHexadecimal)
{
    // The int's bits are read as unsigned, so -1 gives ffffffff, and leading zeros are dropped, so
    // 0x00ab gives ab.
    const struct
    {
        int value;
        const char* written;
    } cases[] = { { -1, "ffffffff" }, { 0, "0" }, { 0x00ab, "ab" }, { INT32_MIN, "80000000" } };

    for (const auto& c : cases)
    {
        auto d = delayDescription();
        d.uniqueId = c.value;
        d.deprecatedUid = c.value;
        const auto text = documentFor ({ d });

        EXPECT_EQ (attribute (text, "uniqueId"), c.written);
        EXPECT_EQ (attribute (text, "uid"), c.written);
    }
}

TEST (ScanResult, LongValuesAreNeverBroken)
{
    auto d = delayDescription();
    // The path is 143 characters long: a slash, six times 22, and 10 for the file name.
    d.fileOrIdentifier = "/" + juce::String::repeatedString ("very-long-folder-name/", 6) + "Delay.vst3";
    const auto text = documentFor ({ d });

    // The file attribute runs far past column 60, and the next attribute starts a new line.
    EXPECT_TRUE (text.contains (" file=\"" + d.fileOrIdentifier + "\"\r\n          uniqueId=")) << text;
}

TEST (ScanResult, DescriptiveNameAppearsOnlyWhenItDiffersFromTheName)
{
    auto same = delayDescription();
    EXPECT_FALSE (documentFor ({ same }).contains ("descriptiveName"));

    auto different = delayDescription();
    different.descriptiveName = "Stereo Delay";
    const auto text = documentFor ({ different });

    EXPECT_EQ (attribute (text, "descriptiveName"), "Stereo Delay");
    // The order matters as well as the presence: descriptiveName goes between name and format.
    EXPECT_LT (text.indexOf ("name=\"Delay\""), text.indexOf ("descriptiveName="));
    EXPECT_LT (text.indexOf ("descriptiveName="), text.indexOf ("format="));
}
}
