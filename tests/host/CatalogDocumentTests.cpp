// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

namespace velmora
{
namespace
{
    using State = CatalogDocument::State;
    using namespace std::string_literals;

    // A catalog in the shape the guard accepts, from which cases below are cut or altered. It
    // already reaches the depth limit of four, with KNOWNPLUGINS, VELMORA_BUNDLES, BUNDLE and
    // FILE, and it uses 28 different names: 6 of elements and 22 of attributes, where FILE and
    // file count apart. A new name added here shifts the sums in the cases that test the bound of
    // 256 names.
    const std::string catalog =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
        "<KNOWNPLUGINS>\r\n"
        "  <PLUGIN name=\"Caf&#233; &amp; Co\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" version=\"1\"\r\n"
        "          file=\"/p/A.vst3\" uniqueId=\"1\" isInstrument=\"0\" fileTime=\"0\" infoUpdateTime=\"0\"\r\n"
        "          numInputs=\"0\" numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"2\"/>\r\n"
        "  <BLACKLISTED id=\"/p/Crash.vst3\"/>\r\n"
        "  <VELMORA_BUNDLES>\r\n"
        "    <BUNDLE path=\"/p/A.vst3\" outcome=\"scanned\" types=\"1\" seconds=\"0.1\">\r\n"
        "      <FILE name=\"Contents/x86_64-linux/A.so\" size=\"10\" modified=\"1700000000000000000\"/>\r\n"
        "    </BUNDLE>\r\n"
        "  </VELMORA_BUNDLES>\r\n"
        "</KNOWNPLUGINS>\r\n";

    // Changes the first occurrence only, so a pattern that appears twice must be chosen with its
    // order in mind. When the pattern is missing, the expectation records it and replace() then
    // throws std::out_of_range at npos, so a case never goes on with an unaltered catalog.
    std::string replaced (std::string text, const std::string& from, const std::string& to)
    {
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return text.replace (at, from.size(), to);
    }

    // An element with this many attributes, or this many elements of different names.
    std::string manyAttributes (int count)
    {
        // The id is the first attribute, so the loop starts at 1: a count of 64 gives id and a1 to
        // a63. In the catalog these bring 63 new names, 91 in all, which stays far below 256 and
        // leaves the attribute bound as the one under test.
        std::string text = "<BLACKLISTED id=\"/p/Crash.vst3\"";

        for (int i = 1; i < count; ++i)
            text += " a" + std::to_string (i) + "=\"\"";

        return text + "/>";
    }

    std::string manyNames (int count)
    {
        // The elements are empty siblings, E0 up to E(count - 1), so they add names but only one
        // level of depth, and no attributes that could meet the other bound first.
        std::string text;

        for (int i = 0; i < count; ++i)
            text += "<E" + std::to_string (i) + "/>";

        return text;
    }

    struct TextCase
    {
        const char* name;
        std::string text;
        State state;
    };

    // GoogleTest finds this function through the namespace of its argument, so it has to stay
    // beside TextCase. Without it a failing case is printed as the raw bytes of the struct.
    void PrintTo (const TextCase& c, std::ostream* os) { *os << c.name; }

    class CatalogTexts : public ::testing::TestWithParam<TextCase>
    {
    };

    TEST_P (CatalogTexts, AreReadOnlyWhenTheyHaveTheShapeTheFrameworkWrites)
    {
        const auto& c = GetParam();
        // One parse is checked three ways, because a caller may look at any of the three results.
        // There is a tree only for State::read, and a problem text only for State::notCatalog; an
        // empty text has neither, since it is not an error.
        const auto document = parseCatalogDocument (c.text);

        EXPECT_EQ ((int) document.state, (int) c.state) << document.problem;
        EXPECT_EQ (document.root != nullptr, c.state == State::read);
        EXPECT_EQ (document.problem.isEmpty(), c.state == State::read || c.state == State::empty) << document.problem;
    }

    // Becomes the last part of the test's name. GoogleTest takes only letters, digits and
    // underscores there and refuses duplicates, so a TextCase name has to be a single word of its
    // own.
    std::string nameOf (const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

    // Several refused texts are well-formed XML, such as those with a hexadecimal reference, a
    // comment, CDATA or a raw > in a value: the guard takes a narrower form than XML allows.
    // CutAfterAReferenceStart ends in "&#2", in the middle of a number. ANul needs the s suffix,
    // as a plain literal would end at its zero byte. For the names, 228 new ones and the catalog's
    // 28 make exactly 256, and 229 make 257.
    INSTANTIATE_TEST_SUITE_P (
        ReadCatalog,
        CatalogTexts,
        ::testing::Values (
            TextCase{ "Whole", catalog, State::read },
            TextCase{ "WithoutItsDeclaration", catalog.substr (catalog.find ("<KNOWNPLUGINS>")), State::read },
            TextCase{ "Empty", "", State::empty },
            TextCase{ "WhiteSpace", " \r\n\t", State::empty },
            TextCase{ "AnotherRoot", replaced (replaced (catalog, "<KNOWNPLUGINS>", "<PROPERTIES>"), "</KNOWNPLUGINS>", "</PROPERTIES>"), State::notCatalog },
            TextCase{ "AHostsOwnList", "<KNOWNPLUGINS><PLUGIN name=\"A\" format=\"VST3\" file=\"/a.vst3\"/></KNOWNPLUGINS>", State::notCatalog },
            TextCase{ "FourLevelsAndNoMore", replaced (catalog, "<FILE name", "<FILE><FILE/></FILE><FILE name"), State::notCatalog },
            TextCase{ "DeeplyNested", replaced (catalog, "</KNOWNPLUGINS>", testing::nested (100000) + "</KNOWNPLUGINS>"), State::notCatalog },
            TextCase{ "SelfReferringEntity", "<!DOCTYPE K [<!ENTITY e \"&e;\">]>\n<KNOWNPLUGINS a=\"&e;\"><VELMORA_BUNDLES/></KNOWNPLUGINS>", State::notCatalog },
            TextCase{ "CutAfterAReferenceStart", catalog.substr (0, catalog.find ("&#") + 3), State::notCatalog },
            TextCase{ "HexReference", replaced (catalog, "&#233;", "&#xe9;"), State::notCatalog },
            TextCase{ "ReferenceToNul", replaced (catalog, "&#233;", "&#0;"), State::notCatalog },
            TextCase{ "ReferenceToASurrogate", replaced (catalog, "&#233;", "&#55296;"), State::notCatalog },
            TextCase{ "EightDigitReference", replaced (catalog, "&#233;", "&#00000233;"), State::notCatalog },
            TextCase{ "NamedEntityOfADtd", replaced (catalog, "&amp;", "&nbsp;"), State::notCatalog },
            TextCase{ "ProcessingInstructionInText", replaced (catalog, "</KNOWNPLUGINS>", "x<?y?>z</KNOWNPLUGINS>"), State::notCatalog },
            TextCase{ "Comment", replaced (catalog, "</KNOWNPLUGINS>", "<!-- -->\r\n</KNOWNPLUGINS>"), State::notCatalog },
            TextCase{ "Cdata", replaced (catalog, "</KNOWNPLUGINS>", "<![CDATA[x]]></KNOWNPLUGINS>"), State::notCatalog },
            TextCase{ "TwoRoots", catalog + "<KNOWNPLUGINS/>", State::notCatalog },
            TextCase{ "TextAfterTheRoot", catalog + "text", State::notCatalog },
            TextCase{ "MismatchedEndTag", replaced (catalog, "</BUNDLE>", "</BUNDLES>"), State::notCatalog },
            TextCase{ "RawGreaterThanInAValue", replaced (catalog, "category=\"Fx\"", "category=\"F>x\""), State::notCatalog },
            TextCase{ "ANul", replaced (catalog, "Fx", "F\0x"s), State::notCatalog },
            TextCase{ "CutUtf8", replaced (catalog, "Fx", "F\xe2\x82"), State::notCatalog },
            TextCase{ "Surrogate", replaced (catalog, "Fx", "F\xed\xa0\x80"), State::notCatalog },
            TextCase{ "ByteOrderMark", "\xef\xbb\xbf" + catalog, State::notCatalog },
            // 64 attributes, 256 names: the catalog uses 28 of them already.
            TextCase{ "AsManyAttributesAsAllowed", replaced (catalog, "<BLACKLISTED id=\"/p/Crash.vst3\"/>", manyAttributes (64)), State::read },
            TextCase{ "TooManyAttributes", replaced (catalog, "<BLACKLISTED id=\"/p/Crash.vst3\"/>", manyAttributes (65)), State::notCatalog },
            TextCase{ "AsManyNamesAsAllowed", replaced (catalog, "<VELMORA_BUNDLES>", "<VELMORA_BUNDLES>" + manyNames (256 - 28)), State::read },
            TextCase{ "TooManyNames", replaced (catalog, "<VELMORA_BUNDLES>", "<VELMORA_BUNDLES>" + manyNames (256 - 27)), State::notCatalog }),
        nameOf);

    // Gives null when the framework cannot parse the text. The length is passed on, so the text
    // does not have to end at a zero byte.
    std::unique_ptr<juce::XmlElement> parseAsTheFrameworkDoes (const std::string& text)
    {
        return juce::XmlDocument (juce::String::fromUTF8 (text.data(), (int) text.size())).getDocumentElement();
    }

    // The text the guard lets through is safe for the framework's parser, which makes the same
    // tree of it: the tree the guard builds is that one.
    TEST (GuardedXml, BuildsTheTreeTheFrameworksParserMakes)
    {
        const std::pair<const char*, std::string> cases[]{
            { "a catalog", catalog },
            { "text and references", "<A b=\"&lt;&#10;&quot;\">one &amp; &#233;<B/>two\r\nlines\rend<B c=\"\"></B>&#13;&#10;</A>" },
            { "text only of white space, some written as references", "<A>\r\n\t<B/>&#32;&#9;<B/>  </A>" },
            { "a declaration and nothing else around the root", "<?xml version=\"1.0\"?>\n\n<A/>\n" },
        };

        for (const auto& [name, text] : cases)
        {
            // The 4 is the deepest nesting allowed. Both parsers get the same bytes, and the two
            // assertions come before the comparison because it dereferences both trees.
            const auto guarded = parseGuardedXml (text, 4);
            const auto framework = parseAsTheFrameworkDoes (text);

            ASSERT_TRUE (guarded.result.wasOk()) << name << ": " << guarded.result.getErrorMessage();
            ASSERT_NE (framework, nullptr) << name;
            // Passing false makes the order of the attributes count as well, so a tree with the
            // same attributes in another order fails. Both trees are printed, since the comparison
            // itself does not say where they differ.
            EXPECT_TRUE (guarded.root->isEquivalentTo (framework.get(), false))
                << name << "\n" << guarded.root->toString() << "\n" << framework->toString();
        }
    }

    TEST (GuardedXml, OfTwoAttributesOfOneNameTheFirstIsKeptAsTheFrameworkReadsIt)
    {
        const std::string text = "<A name=\"first\" other=\"1\" name=\"second\"/>";
        const auto guarded = parseGuardedXml (text, 1);

        ASSERT_TRUE (guarded.result.wasOk()) << guarded.result.getErrorMessage();
        // Three attributes are written and two are left, so the second name is dropped, not stored
        // behind the first. The framework's tree is asked only for the value it returns, which has
        // to be the first one too.
        EXPECT_EQ (guarded.root->getNumAttributes(), 2);
        EXPECT_EQ (guarded.root->getStringAttribute ("name"), "first");
        EXPECT_EQ (parseAsTheFrameworkDoes (text)->getStringAttribute ("name"), "first");
    }

    // Reserves the whole size at once, because the longest use is large: 4194304 copies of a
    // four-byte element are 16 MiB.
    std::string repeated (const std::string& text, int times)
    {
        std::string all;
        all.reserve (text.size() * (size_t) times);

        for (int i = 0; i < times; ++i)
            all += text;

        return all;
    }

    TEST (GuardedXml, ARefusalSaysWhichBoundWasPassed)
    {
        // Each text goes just past one bound and stays within those checked beside it. The
        // enclosing A counts too: with 256 other names it makes 257, and with maxXmlElements empty
        // elements it makes one element too many. The messages are compared whole, so a bound that
        // changes has to change here as well.
        const std::pair<std::string, const char*> cases[]{
            { testing::nested (5), "its elements are nested deeper than 4" },
            { "<A>" + manyAttributes (65) + "</A>", "it holds an element with more than 64 attributes" },
            { "<A>" + manyNames (256) + "</A>", "it holds more than 256 different names" },
            { "<A>\xff</A>", "it is not UTF-8 text" },
            { "<A>" + repeated ("<B/>", maxXmlElements) + "</A>", "it holds more than 4194304 elements" },
        };

        for (const auto& [text, problem] : cases)
        {
            const auto guarded = parseGuardedXml (text, 4);

            EXPECT_EQ (guarded.root, nullptr) << problem;
            EXPECT_EQ (guarded.result.getErrorMessage(), juce::String (problem));
        }
    }

    // Any text decodes, and ends: a cut or unknown reference is kept as it stands.
    TEST (DecodeXmlValue, DecodesReferencesAndKeepsWhatIsNotOne)
    {
        // In "&&amp;" the first ampersand starts no reference and is kept, and decoding goes on at
        // the second, which gives "&&". A reference to 0 stays as written, since a zero would end
        // the string, and so do 55296, which is a surrogate, and 99999999999, which does not even
        // fit in 32 bits. 233 is 0xe9, in UTF-8 the bytes c3 a9.
        const std::pair<std::string_view, const char*> cases[]{
            { "plain", "plain" },
            { "&quot;&amp;&lt;&gt;&apos;", "\"&<>'" },
            { "caf&#233;", "caf\xc3\xa9" },
            { "&", "&" },
            { "a&", "a&" },
            { "&x", "&x" },
            { "&#;", "&#;" },
            { "&#", "&#" },
            { "&#12", "&#12" },
            { "&#0;", "&#0;" },
            { "&#55296;", "&#55296;" },
            { "&#99999999999;", "&#99999999999;" },
            { "&amp", "&amp" },
            { "&&amp;", "&&" },
        };

        for (const auto& [text, decoded] : cases)
            EXPECT_EQ (decodeXmlValue (text), juce::String (juce::CharPointer_UTF8 (decoded))) << text;
    }

    TEST (ReadCatalog, UnicodeTextIsKept)
    {
        // Here the character stands in the value as its two raw bytes, not as a reference, so it
        // passes the UTF-8 check and not the decoding of references.
        const auto document = parseCatalogDocument (replaced (catalog, "Fx", "F\xc3\xa9x"));

        ASSERT_EQ (document.state, State::read) << document.problem;
        EXPECT_EQ (document.root->getChildByName ("PLUGIN")->getStringAttribute ("category"), juce::String (juce::CharPointer_UTF8 ("F\xc3\xa9x")));
    }

    TEST (LoadCatalog, FillsAHostsListOrSaysWhyAndLeavesItAsItWas)
    {
        const juce::TemporaryFile file (".xml");
        ASSERT_TRUE (file.getFile().replaceWithData (catalog.data(), catalog.size()));
        juce::KnownPluginList list;

        ASSERT_TRUE (loadCatalogIntoList (file.getFile(), list).wasOk());
        ASSERT_EQ (list.getNumTypes(), 1);
        EXPECT_EQ (list.getTypes()[0].fileOrIdentifier, "/p/A.vst3");
        EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray ("/p/Crash.vst3"));

        // The same list is used again on purpose: it still holds the one type from the first load,
        // so a refused file that cleared or half filled it would show in the count below.
        const auto deep = replaced (catalog, "</KNOWNPLUGINS>", testing::nested (100000) + "</KNOWNPLUGINS>");
        ASSERT_TRUE (file.getFile().replaceWithData (deep.data(), deep.size()));
        const auto refused = loadCatalogIntoList (file.getFile(), list);

        EXPECT_TRUE (refused.failed());
        EXPECT_TRUE (refused.getErrorMessage().contains ("nested deeper than 4")) << refused.getErrorMessage();
        EXPECT_EQ (list.getNumTypes(), 1);

        // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so
        // a loader that opened it like a file would hang this test. The temporary file removes
        // only itself, so the FIFO is deleted by hand.
        const auto fifo = file.getFile().getSiblingFile (file.getFile().getFileName() + ".fifo");
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        const auto notAFile = loadCatalogIntoList (fifo, list);
        fifo.deleteFile();

        EXPECT_TRUE (notAFile.getErrorMessage().contains ("not a regular file")) << notAFile.getErrorMessage();
        // The FIFO is gone by now, so this is the case of a path where nothing exists.
        EXPECT_TRUE (loadCatalogIntoList (fifo, list).failed());
    }
}
}
