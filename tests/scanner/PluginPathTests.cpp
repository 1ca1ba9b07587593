// SPDX-License-Identifier: ISC
#include "PluginPath.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct ChoiceCase
{
    const char* what;
    std::vector<const char*> arguments;
    // An empty string means that no argument qualified.
    const char* expectedPath;
};

// One leading quote is looked for before white space is trimmed. So "  /x.vst3  " in quotes loses
// the quotes, then the blanks, but with blanks in front of the quote the quote survives, the text
// does not begin like an absolute path, and nothing is chosen.
const ChoiceCase choiceCases[] = {
    { "no arguments", {}, "" },
    { "an option is skipped and the quoted path chosen", { "-v", "\"/plugins/A.vst3\"" }, "/plugins/A.vst3" },
    { "white space inside quotes is trimmed", { "\"  /x.vst3  \"" }, "/x.vst3" },
    { "white space before a quote keeps the quote", { "  \"/x.vst3\"" }, "" },
    { "only a closing quote is kept", { "/x.vst3\"" }, "/x.vst3\"" },
    { "mixed quote kinds are both removed", { "'/x.vst3\"" }, "/x.vst3" },
    { "a relative argument is skipped", { "x.vst3" }, "" },
    { "the first absolute argument wins", { "/first.vst3", "/second.vst3" }, "/first.vst3" },
    { "later arguments are ignored after a choice", { "rel", "/a.vst3", "'/b.vst3'" }, "/a.vst3" },
    { "a home-relative path counts as absolute", { "~/x.vst3" }, "~/x.vst3" },
    { "tabs and line ends are trimmed", { "\t/x.vst3\n" }, "/x.vst3" },
    { "a lone quote gives nothing", { "'" }, "" },
    { "an empty argument is skipped", { "", "/x.vst3" }, "/x.vst3" },
};

TEST (PluginPath, ChoosesTheFirstAbsoluteArgumentAfterUnquotingAndTrimming)
{
    for (const auto& c : choiceCases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray arguments;

        // Choosing works on decoded strings, so each row's bytes pass through decodeArgument
        // first, in their original order.
        for (auto* argument : c.arguments)
            arguments.add (velmora::decodeArgument (argument));

        EXPECT_EQ (velmora::choosePluginPath (arguments), juce::String::fromUTF8 (c.expectedPath));
    }
}

struct DecodingCase
{
    const char* what;
    const char* bytes;
    // Code points, not bytes or UTF-16 units: four bytes of valid UTF-8 give one entry.
    std::vector<juce::juce_wchar> expected;
};

// The rows sit on the edges of UTF-8. F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80
// 80 would be 0x110000. C0 AF would decode to 0x2F, a slash, if overlong forms were let through;
// instead it stays two characters.
const DecodingCase decodingCases[] = {
    { "ASCII", "/a.vst3", { '/', 'a', '.', 'v', 's', 't', '3' } },
    { "two-byte UTF-8", "/Caf\xc3\xa9", { '/', 'C', 'a', 'f', 0xe9 } },
    { "four-byte UTF-8", "\xf0\x9f\x8e\xb9", { 0x1f3b9 } },
    { "highest code point", "\xf4\x8f\xbf\xbf", { 0x10ffff } },
    { "a lone Latin-1 byte", "/tmp/Caf\xe9", { '/', 't', 'm', 'p', '/', 'C', 'a', 'f', 0xe9 } },
    { "a lead byte followed by ASCII", "\xe9xyz", { 0xe9, 'x', 'y', 'z' } },
    { "an overlong form", "\xc0\xaf", { 0xc0, 0xaf } },
    { "an overlong three-byte form", "\xe0\x80\xaf", { 0xe0, 0x80, 0xaf } },
    { "a surrogate", "\xed\xa0\x80", { 0xed, 0xa0, 0x80 } },
    { "beyond U+10FFFF", "\xf4\x90\x80\x80", { 0xf4, 0x90, 0x80, 0x80 } },
    { "a truncated sequence", "x\xe2\x82", { 'x', 0xe2, 0x82 } },
    { "a stray continuation byte", "\x80", { 0x80 } },
};

TEST (PluginPath, DecodesValidUtf8AsUtf8AndAnythingElseBytePerCharacter)
{
    for (const auto& c : decodingCases)
    {
        SCOPED_TRACE (c.what);
        const auto decoded = velmora::decodeArgument (c.bytes);

        std::vector<juce::juce_wchar> characters;

        // Comparing character by character shows the decoded code points themselves, which
        // re-encoded text would hide.
        for (auto p = decoded.getCharPointer(); ! p.isEmpty(); ++p)
            characters.push_back (*p);

        EXPECT_EQ (characters, c.expected);
    }
}

TEST (PluginPath, ByteDecodedArgumentIsReportedInUtf8)
{
    // The lone byte E9 becomes U+00E9, which is C3 A9 in UTF-8, so the reported path is one byte
    // longer than the argument was.
    const auto decoded = velmora::decodeArgument ("/tmp/Caf\xe9");
    EXPECT_STREQ (decoded.toRawUTF8(), "/tmp/Caf\xc3\xa9");
}

TEST (PluginPath, ArgumentListLeavesOutTheProgramNameAndKeepsOrder)
{
    // The count of 4 includes the program name, so three arguments remain. The non-ASCII one shows
    // that decoding happens here as well.
    const char* argv[] = { "velmora", "b", "/a", "c\xc3\xa9" };
    const auto arguments = velmora::argumentsFromCommandLine (4, argv);

    EXPECT_EQ (arguments, juce::StringArray ("b", "/a", juce::String::fromUTF8 ("c\xc3\xa9")));
}

TEST (PluginPath, ExistingFilesAndDirectoriesCountAndNothingElse)
{
    // TemporaryFile only picks an unused name, so the test can create a directory under it.
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto file = folder.getFile().getChildFile ("Effect.vst3");
    ASSERT_TRUE (file.create());

    EXPECT_TRUE (velmora::pluginPathExists (folder.getFile().getFullPathName()));
    EXPECT_TRUE (velmora::pluginPathExists (file.getFullPathName()));
    // A trailing slash after a plain file must still count, although POSIX stat refuses such a
    // path.
    EXPECT_TRUE (velmora::pluginPathExists (file.getFullPathName() + "/"));
    EXPECT_FALSE (velmora::pluginPathExists (file.getFullPathName() + ".missing"));
    EXPECT_FALSE (velmora::pluginPathExists (""));

    // The destructor of TemporaryFile does not delete a directory that still has files in it, so
    // the tree is removed here first.
    folder.getFile().deleteRecursively();
}
}
