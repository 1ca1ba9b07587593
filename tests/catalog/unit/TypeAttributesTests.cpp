// SPDX-License-Identifier: ISC
#include "CatalogFile.h"
#include "TypeAttributes.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora::catalog
{
namespace
{
    // PluginDescription's operator== compares only its identity: each field is compared here.
    void expectSameType (const juce::PluginDescription& read, const juce::PluginDescription& expected, const std::string& what)
    {
        // EXPECT rather than ASSERT, so one run reports all the fields that differ; the text in
        // what tells which type they belong to.
        EXPECT_EQ (read.name, expected.name) << what;
        EXPECT_EQ (read.descriptiveName, expected.descriptiveName) << what;
        EXPECT_EQ (read.pluginFormatName, expected.pluginFormatName) << what;
        EXPECT_EQ (read.category, expected.category) << what;
        EXPECT_EQ (read.manufacturerName, expected.manufacturerName) << what;
        EXPECT_EQ (read.version, expected.version) << what;
        EXPECT_EQ (read.fileOrIdentifier, expected.fileOrIdentifier) << what;
        EXPECT_EQ (read.lastFileModTime.toMilliseconds(), expected.lastFileModTime.toMilliseconds()) << what;
        EXPECT_EQ (read.lastInfoUpdateTime.toMilliseconds(), expected.lastInfoUpdateTime.toMilliseconds()) << what;
        EXPECT_EQ (read.deprecatedUid, expected.deprecatedUid) << what;
        EXPECT_EQ (read.uniqueId, expected.uniqueId) << what;
        EXPECT_EQ (read.isInstrument, expected.isInstrument) << what;
        EXPECT_EQ (read.numInputChannels, expected.numInputChannels) << what;
        EXPECT_EQ (read.numOutputChannels, expected.numOutputChannels) << what;
        EXPECT_EQ (read.hasSharedContainer, expected.hasSharedContainer) << what;
        EXPECT_EQ (read.hasARAExtension, expected.hasARAExtension) << what;
    }

    // Answers readTypeAttributes from a parsed element. An absent attribute gives nullopt and one
    // written as "" gives an empty string, so the two stay distinct: a missing descriptiveName
    // falls back to the name, an empty one does not.
    juce::PluginDescription readFromAttributesOf (const juce::XmlElement& element)
    {
        return readTypeAttributes ([&element] (const char* name)
                                   { return element.hasAttribute (name) ? std::optional<juce::String> (element.getStringAttribute (name)) : std::nullopt; });
    }

    // A type whose three flags are written as given.
    std::string flagged (const std::string& instrument, const std::string& shell, const std::string& ara)
    {
        // The values go into the markup as they are, so a caller passes them already escaped:
        // "&#9;Yes" reaches the reader as a tab followed by Yes.
        return "<PLUGIN name=\"A\" isInstrument=\"" + instrument + "\" isShell=\"" + shell + "\" hasARAExtension=\"" + ara + "\"/>";
    }

    // PLUGIN elements as the framework writes them, and as a hand or a hostile file might.
    const std::pair<const char*, std::string> typeElements[]{
        { "every attribute", "<PLUGIN name=\"Synth &amp; Co\" descriptiveName=\"A synth\" format=\"VST3\" category=\"Instrument|Synth\" manufacturer=\"M\" "
                             "version=\"1.0.1\" file=\"/p/A.vst3\" uniqueId=\"6a4a3855\" isInstrument=\"1\" fileTime=\"18c0d2e1f00\" "
                             "infoUpdateTime=\"18c0d2e2a01\" numInputs=\"2\" numOutputs=\"6\" isShell=\"1\" hasARAExtension=\"1\" uid=\"deadbeef\"/>" },
        { "no attribute", "<PLUGIN/>" },
        { "flags of 1, 0 and true", flagged ("1", "0", "true") },
        { "flags of 0, true and 1", flagged ("0", "true", "1") },
        { "flags of true, 1 and 0", flagged ("true", "1", "0") },
        { "flags of ' yes', no and empty", flagged (" yes", "no", "") },
        { "flags of no, empty and ' yes'", flagged ("no", "", " yes") },
        { "flags of empty, ' yes' and no", flagged ("", " yes", "no") },
        { "flags in upper case, after a tab and a line end", flagged ("TRUE", "&#9;Yes", "&#10;1") },
        { "flags of other words", flagged ("false", "on", "2") },
        { "counts with junk", "<PLUGIN numInputs=\"2x\" numOutputs=\" 7 \"/>" },
        { "counts that are no numbers", "<PLUGIN numInputs=\"x2\" numOutputs=\"\"/>" },
        { "counts below zero and too large", "<PLUGIN numInputs=\"-3\" numOutputs=\"99999999999\"/>" },
        { "hex in upper case", "<PLUGIN uniqueId=\"DEADBEEF\" uid=\"7FFFFFFF\" fileTime=\"18C0D2E1F00\" infoUpdateTime=\"ABC\"/>" },
        { "hex with junk", "<PLUGIN uniqueId=\"0x1f\" uid=\"12 zz 34\" fileTime=\"-ff\" infoUpdateTime=\" g10\"/>" },
        { "hex of too many digits", "<PLUGIN uniqueId=\"123456789abc\" uid=\"ffffffffff\" fileTime=\"123456789abcdef0123\"/>" },
        { "no hex digit", "<PLUGIN uniqueId=\"\" uid=\"xyz\" fileTime=\"\" infoUpdateTime=\"-\"/>" },
        { "descriptive name missing", "<PLUGIN name=\"A\"/>" },
        { "descriptive name present", "<PLUGIN name=\"A\" descriptiveName=\"B\"/>" },
        { "descriptive name empty", "<PLUGIN name=\"A\" descriptiveName=\"\"/>" },
        { "descriptive name without a name", "<PLUGIN descriptiveName=\"B\"/>" },
        { "unique id missing, the old id present", "<PLUGIN name=\"A\" uid=\"12\"/>" },
        { "unique id present, the old id missing", "<PLUGIN name=\"A\" uniqueId=\"12\"/>" },
        { "names in another case", "<PLUGIN Name=\"A\" FORMAT=\"VST3\" isinstrument=\"1\" numinputs=\"3\" UniqueId=\"5\"/>" },
        { "values beyond ASCII", "<PLUGIN name=\"Caf&#233;\" manufacturer=\"\xe3\x83\x97\" category=\"&lt;&gt;\"/>" },
    };

    std::unique_ptr<juce::XmlElement> parse (const std::string& text)
    {
        // The length is given in bytes, as fromUTF8 expects, so a character of several bytes
        // counts as more than one. Text that does not parse gives a null pointer.
        return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }

    TEST (ReadTypeAttributes, ReadsEachFieldAsTheFrameworksLoadFromXml)
    {
        for (const auto& [name, text] : typeElements)
        {
            const auto element = parse (text);
            ASSERT_NE (element, nullptr) << name;

            juce::PluginDescription expected;
            // The framework's own reading is the expected value, so no result is spelled out in
            // the table: for numInputs="2x" both readers must come to 2. loadFromXml returns false
            // for an element that is not a PLUGIN, which would leave nothing to compare with.
            ASSERT_TRUE (expected.loadFromXml (*element)) << name;
            expectSameType (readFromAttributesOf (*element), expected, name);
        }
    }

    // The same elements, each as a type of one bundle, read by the catalog's own reader: the
    // values as written, each decoded once while it repeats from one element to the next.
    TEST (ReadTypeAttributes, ACatalogsTypesAreReadAsTheFrameworksLoadFromXmlReadsThem)
    {
        // All the types name the same file, the path of the one BUNDLE below, so that they belong
        // to a single entry.
        const std::string path = " file=\"/p/A.vst3\"";
        std::string plugins;
        std::vector<juce::PluginDescription> expected;

        for (const auto& [name, text] : typeElements)
        {
            // Puts the file first and keeps the rest: "<PLUGIN/>" becomes "<PLUGIN
            // file="/p/A.vst3"/>". The element with all attributes then holds file twice, with
            // equal values, so it does not matter which of the two a reader takes. The file also
            // stands ahead of the name, out of the order in which the attributes are written.
            const auto element = "<PLUGIN" + path + text.substr (std::string ("<PLUGIN").size());
            plugins += "  " + element + "\r\n";
            // Loaded from the changed text, not from the table's, so that the expected type has
            // the added file too. One is added for each element, which keeps the indices the same
            // as the table's.
            expected.emplace_back().loadFromXml (*parse (element));
        }

        // The count in types comes from the list itself, so it agrees with the PLUGIN elements
        // when the table grows.
        const auto catalog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS>\r\n" + plugins + "  <VELMORA_BUNDLES>\r\n    <BUNDLE path=\"/p/A.vst3\" outcome=\"scanned\" types=\"" + std::to_string (expected.size()) + "\"/>\r\n  </VELMORA_BUNDLES>\r\n</KNOWNPLUGINS>\r\n";
        const auto read = readCatalogBytes (catalog.data(), catalog.size());

        ASSERT_EQ (read.state, ReadCatalog::State::read) << read.problem;
        ASSERT_EQ (read.catalog.size(), 1u);
        const auto& types = read.catalog.begin()->second.report.types;
        // Several of these types have the same file and no IDs, so they are equal by identity; the
        // count shows that they are not merged. It must also hold before the loop below indexes
        // both lists.
        ASSERT_EQ (types.size(), expected.size());

        for (size_t i = 0; i < types.size(); ++i)
            expectSameType (types[i], expected[i], typeElements[i].first);
    }

    juce::PluginDescription makeType (const juce::String& name, const juce::String& descriptiveName, int uniqueId, bool flags)
    {
        juce::PluginDescription type;
        type.name = name;
        type.descriptiveName = descriptiveName;
        type.pluginFormatName = "VST3";
        type.category = "Instrument|Synth";
        // An ampersand, quotes and a letter beyond ASCII: characters that would show up as changed
        // if a value were escaped or decoded once too often.
        type.manufacturerName = juce::String::fromUTF8 ("Caf\xc3\xa9 & \"Co\"");
        type.version = "1.0.1";
        type.fileOrIdentifier = "/p/A.vst3";
        // The odd 123 milliseconds would be lost if the time were cut to whole seconds.
        type.lastFileModTime = juce::Time ((juce::int64) 1700000000123);
        // A time before 1970 is negative. As 64-bit hexadecimal, -42 is ffffffffffffffd6, which
        // must read back with its sign.
        type.lastInfoUpdateTime = juce::Time ((juce::int64) -42);
        // The complement differs from uniqueId in all its bits, so the two IDs cannot be swapped
        // unnoticed: 0 is paired with -1, and 0x80000000 with 0x7fffffff.
        type.deprecatedUid = ~uniqueId;
        type.uniqueId = uniqueId;
        type.isInstrument = flags;
        // The counts change with the flag, 2 and 0 or 0 and 6, so each is tried both as zero and
        // as another number.
        type.numInputChannels = flags ? 2 : 0;
        type.numOutputChannels = flags ? 0 : 6;
        type.hasSharedContainer = ! flags;
        type.hasARAExtension = flags;
        return type;
    }

    // The descriptive name differs from the name, equals it, or is empty. When equal, it is not
    // written and the reader takes the name instead; when empty beside "Synth", it has to be
    // written, or it would read back as "Synth". The IDs cover a positive number, -1, the lowest
    // int and 0.
    const juce::PluginDescription typesToWrite[]{
        makeType ("Synth", "A synth", 0x6a4a3855, true),
        makeType ("Synth", "Synth", -1, false),
        makeType ("Synth", "", (int) 0x80000000u, true),
        makeType ("", "", 0, false),
    };

    // And it asks for them in the order they are written, which the catalog's reader counts on
    // to find each attribute where the one before it ended.
    TEST (ForEachTypeAttribute, WhatItWritesReadsBackAsTheTypeAskedForInItsOrder)
    {
        for (const auto& type : typesToWrite)
        {
            // The names are held as std::string, so the search below compares their text and not
            // the addresses of two literals.
            std::vector<std::pair<std::string, juce::String>> written;
            forEachTypeAttribute (type, [&written] (const char* name, const juce::String& value, AttributeKind)
                                  { written.emplace_back (name, value); });

            std::vector<std::string> asked;
            const auto read = readTypeAttributes ([&written, &asked] (const char* name)
                                                  {
                                                      const auto found = std::find_if (written.begin(), written.end(), [name] (const auto& attribute) { return attribute.first == name; });

                                                      // A name that was not written is answered with
                                                      // nothing and not recorded, so the left-out
                                                      // descriptiveName of the second type does not upset
                                                      // the comparison of the orders. The optional's type
                                                      // is spelled out because both returns of the lambda
                                                      // must have the same one.
                                                      if (found == written.end())
                                                          return std::optional<juce::String>();

                                                      asked.push_back (name);
                                                      return std::optional<juce::String> (found->second); });
            const auto what = (type.name + " / " + type.descriptiveName).toStdString();
            expectSameType (read, type, what);

            std::vector<std::string> writtenNames;

            for (const auto& attribute : written)
                writtenNames.push_back (attribute.first);

            // Equal lists mean that the reader asked for all that was written, once each and in
            // the same order; an attribute written but not read would be missing from asked.
            EXPECT_EQ (asked, writtenNames) << what;
        }
    }

    TEST (ForEachTypeAttribute, WritesTheAttributesOfTheFrameworksElementInItsOrder)
    {
        for (const auto& type : typesToWrite)
        {
            std::vector<std::pair<juce::String, juce::String>> written, framework;
            forEachTypeAttribute (type, [&written] (const char* name, const juce::String& value, AttributeKind)
                                  { written.emplace_back (name, value); });
            // The element holds its values unescaped, so the writer must hand over plain values
            // too, and leave any escaping to whoever puts them into a file.
            const auto element = type.createXml();

            for (int i = 0; i < element->getNumAttributes(); ++i)
                framework.emplace_back (element->getAttributeName (i), element->getAttributeValue (i));

            // Compares names, values, number and order at once: an attribute left out on one side
            // only, such as descriptiveName, fails here as well.
            EXPECT_EQ (written, framework) << type.descriptiveName;
        }
    }
}
}
