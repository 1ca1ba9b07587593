// SPDX-License-Identifier: ISC
#include "HostTestSupport.h"

namespace velmora
{
namespace
{
    using namespace std::string_literals;

    // The depth of a catalog, as its reader reads one.
    constexpr auto maxDepth = 4;

    // The text is a std::string and not a C string, because the "Nul" case has a zero byte in its
    // middle: the s suffix keeps the bytes after it, where a const char* would end there.
    struct ReaderCase
    {
        const char* name;
        std::string text;
        bool accepted;
    };

    // GoogleTest finds this by argument-dependent lookup and prints the name alone, so a failing
    // case does not pour its raw bytes into the log.
    void PrintTo (const ReaderCase& c, std::ostream* os) { *os << c.name; }

    // Both long names must stay above readerCases, which builds its "NamesOfManyBytes" text from
    // them: objects of one file are initialised in the order they are defined.
    const std::string longName (300, 'N');
    // The leading "a" is needed, since an XML name may contain hyphens but not begin with one.
    const std::string longAttributeName = "a" + std::string (200, '-');

    // Text of the shape the framework writes, whole and cut, and of shapes the guard refuses.
    const ReaderCase readerCases[]{
        { "Declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<A b=\"c\">\r\n  <B/>\r\n</A>\r\n", true },
        { "DeclarationWithoutAttributes", "  <?xml?><A/>", true },
        { "AttributesWithReferences", "<A b=\"&lt;&#233;&quot;&#1114111;\" c=\"&amp;x&apos;&gt;\" d=\"\"/>", true },
        { "TextElements", "<A>one &amp; two<B c=\"1\"/>three\r\nfour\rfive&#13;&#10;<B></B>  </A>", true },
        { "OfTwoAttributesOfOneNameTheFirst", "<A b=\"1\" c=\"2\" b=\"3\"/>", true },
        { "NamesOfManyBytes", "<" + longName + " " + longAttributeName + "=\"v\"><" + longName + "/>text</" + longName + ">", true },
        { "MultiByteCharacters", "<A b=\"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\">\xc3\xbc\xe2\x82\xac\xf0\x9d\x84\x9e<B c=\"\xe2\x82\xac\"/>\xc3\xa9</A>", true },
        { "FourLevels", "<A><B><C><D e=\"1\"/></C>x</B><B/></A>\n", true },
        { "Empty", "", false },
        { "OnlyWhiteSpace", " \r\n\t", false },
        { "CutReferenceAtTheEnd", "<A b=\"x\">&#23", false },
        { "CutReferenceInAValue", "<A b=\"&am\"/>", false },
        { "ReferenceWithoutItsSemicolon", "<A>&#233 </A>", false },
        { "UnclosedDeclaration", "<?xml version=\"1.0\"", false },
        { "DeclarationRunningIntoTheRoot", "<?xml version=\"1.0\"<A/>", false },
        { "TwoDeclarations", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><A/>", false },
        { "TwoRoots", "<A/>\n<B/>", false },
        { "TextAfterTheRoot", "<A></A> text", false },
        { "CharacterAfterTheRoot", "<A/>\xc3\xa9", false },
        { "UnclosedRoot", "<A><B/>", false },
        { "UnclosedTag", "<A><B c=\"1\"", false },
        { "MismatchedEndTag", "<A><B></C></A>", false },
        { "FiveLevels", testing::nested (5), false },
        { "ProcessingInstruction", "<A><?p?></A>", false },
        { "Nul", "<A>x\0y</A>"s, false },
        { "ByteThatIsNeverUtf8", "<A b=\"\xff\"/>", false },
        { "OverlongUtf8", "<A>\xc0\x80</A>", false },
        { "Surrogate", "<A>\xed\xa0\x80</A>", false },
        { "CutUtf8AtTheEnd", "<A/>\xe2\x82", false },
        { "CutUtf8BeforeATag", "<A>\xe2\x82</A>", false },
        { "RawLessThanInAValue", "<A b=\"<\"/>", false },
        { "RawGreaterThanInText", "<A>x>y</A>", false },
    };

    // The answer to one reading, with root left null when the text was refused.
    struct ReadResult
    {
        juce::Result result = juce::Result::ok();
        std::unique_ptr<juce::XmlElement> root;
    };

    // Each piece but the last is given as not ending the text.
    ReadResult readInPieces (const std::vector<std::string_view>& pieces)
    {
        // The builder is declared before the reader that reports to it, so it is destroyed after
        // it.
        XmlTreeBuilder tree;
        GuardedXmlReader reader (tree, maxDepth);
        auto result = juce::Result::ok();

        // The loop ends at the first refusal, so the message returned is that of the piece that
        // caused it. Two pieces are read with false and then true; the flag is true for the last
        // piece alone.
        for (size_t i = 0; i < pieces.size() && result.wasOk(); ++i)
            result = reader.read (pieces[i], i + 1 == pieces.size());

        // The root is taken only after success, so what was built before a refusal never reaches
        // the caller.
        return { result, result.wasOk() ? tree.takeRoot() : nullptr };
    }

    // How the text read in pieces differs from the text read at once: in its answer or, when
    // both read it, in its tree. Empty when it does not.
    std::string describeDifference (const ReadResult& read, const std::string& text)
    {
        // The reading at once is the yardstick, made afresh from the same text and with the same
        // depth limit.
        const auto whole = parseGuardedXml (text, maxDepth);

        // Only the two answers have to agree. The messages of two refusals are not compared, so
        // they may differ with the place of the cut.
        if (read.result.wasOk() != whole.result.wasOk())
            return read.result.wasOk() ? "read, refused at once: " + whole.result.getErrorMessage().toStdString()
                                       : "refused (" + read.result.getErrorMessage().toStdString() + "), read at once";

        // The false makes the order of attributes count: b="1" c="2" is not equivalent to c="2"
        // b="1".
        if (whole.root != nullptr && (read.root == nullptr || ! read.root->isEquivalentTo (whole.root.get(), false)))
            return "another tree: " + (read.root != nullptr ? read.root->toString().toStdString() : "none");

        return {};
    }

    // Keeps what it is told, and fails the call of the given number, if any.
    class RecordingHandler : public GuardedXmlHandler
    {
    public:
        // The number counts from zero. With the default, failing + 1 wraps round to 0 in tell, and
        // told holds at least one entry by then, so no call fails.
        explicit RecordingHandler (size_t callToFail = std::numeric_limits<size_t>::max()) : failing (callToFail) {}

        // Flattens the whole call into one string, for example "start B at 2 c=1", so that
        // comparing two told vectors compares names, depths, attributes and order together. The
        // views are copied into it, as told is read after the call has returned.
        juce::Result startElement (std::string_view name, const std::vector<XmlAttribute>& attributes, int depth) override
        {
            auto call = "start " + std::string (name) + " at " + std::to_string (depth);

            for (const auto& attribute : attributes)
                call += " " + std::string (attribute.name) + "=" + std::string (attribute.value);

            return tell (call);
        }

        juce::Result endElement() override { return tell ("end"); }
        juce::Result text (std::string_view written) override { return tell ("text " + std::string (written)); }

        std::vector<std::string> told;

    private:
        // Records the call before judging it, so the failing call is itself in told. Only that one
        // call fails: a reader that went on regardless would have its later calls recorded too,
        // and the comparison of told would show them.
        juce::Result tell (const std::string& call)
        {
            told.push_back (call);
            return told.size() == failing + 1 ? juce::Result::fail ("the handler stopped at " + call) : juce::Result::ok();
        }

        size_t failing;
    };

    // Holds no state of its own; it only ties the tests below to the cases, so a new entry in
    // readerCases is run through each of them.
    class ReaderTexts : public ::testing::TestWithParam<ReaderCase>
    {
    };

    TEST_P (ReaderTexts, ReadAtOnceAreAcceptedOnlyWhenOfTheShapeTheFrameworkWrites)
    {
        const auto& c = GetParam();
        const auto whole = parseGuardedXml (c.text, maxDepth);

        EXPECT_EQ (whole.result.wasOk(), c.accepted) << whole.result.getErrorMessage();
        // A refused text must leave no root, and an accepted one must have it: the result and the
        // tree may not disagree.
        EXPECT_EQ (whole.root != nullptr, c.accepted);
    }

    // Compares with the reading at once and not with the accepted flag, so refused texts are
    // checked here as well: a cut may not turn a refusal into an acceptance.
    TEST_P (ReaderTexts, InTwoPiecesCutAnywhereAreReadAsAtOnce)
    {
        const std::string_view text = GetParam().text;
        std::string differences;

        // Both ends are included: cut 0 gives an empty first piece and cut text.size() an empty
        // last one. The empty text is thus still read once, as two empty pieces.
        for (size_t cut = 0; cut <= text.size(); ++cut)
            if (const auto difference = describeDifference (readInPieces ({ text.substr (0, cut), text.substr (cut) }), GetParam().text); ! difference.empty())
                differences += "cut at " + std::to_string (cut) + ": " + difference + "\n";

        EXPECT_EQ (differences, "");
    }

    // Pieces of one byte, and of every other length: a piece may end a tag and cut the next.
    TEST_P (ReaderTexts, InPiecesOfAnyOneLengthEndedByAnEmptyOneAreReadAsAtOnce)
    {
        const std::string_view text = GetParam().text;
        std::string differences;

        // The lower bound of 1 lets the empty text have one round, in which the closing empty
        // piece is all that is read.
        for (size_t length = 1; length <= std::max (text.size(), (size_t) 1); ++length)
        {
            std::vector<std::string_view> pieces;

            for (size_t start = 0; start < text.size(); start += length)
                pieces.push_back (text.substr (start, length));

            // With this piece, none that holds bytes is marked as the last. Five bytes in lengths
            // of 2 become pieces of 2, 2, 1 and 0 bytes, and the end of the text comes with the 0.
            pieces.emplace_back();

            if (const auto difference = describeDifference (readInPieces (pieces), GetParam().text); ! difference.empty())
                differences += "pieces of " + std::to_string (length) + ": " + difference + "\n";
        }

        EXPECT_EQ (differences, "");
    }

    // What is told is dropped at the next piece, so that what is held is that piece and the tag
    // or text it cuts: after each piece, all that the bytes so far hold whole has been told, as
    // much as a reader given all those bytes at once tells.
    TEST_P (ReaderTexts, AfterEachPieceAllThatTheBytesSoFarHoldWholeHasBeenTold)
    {
        const std::string_view text = GetParam().text;
        std::string differences;

        for (size_t length = 1; length <= text.size(); ++length)
        {
            RecordingHandler inPieces;
            GuardedXmlReader reader (inPieces, maxDepth);

            // The end may overshoot on the last round, and substr clamps it. For five bytes and
            // length 2 it takes the values 2, 4 and 6: the last piece starts at 4 and has one
            // byte, and the text so far is all five.
            for (size_t end = length; end < text.size() + length; end += length)
            {
                const auto read = reader.read (text.substr (end - length, length), false);
                RecordingHandler atOnce;
                GuardedXmlReader readerAtOnce (atOnce, maxDepth);
                // Read as not ended, just like the pieces, so that a text which merely stops
                // midway is not refused on one side alone.
                const auto readAtOnce = readerAtOnce.read (text.substr (0, end), false);

                if (read.wasOk() != readAtOnce.wasOk() || inPieces.told != atOnce.told)
                    differences += "pieces of " + std::to_string (length) + ", after " + std::to_string (std::min (end, text.size())) + " bytes: " + std::to_string (inPieces.told.size()) + " told, at once " + std::to_string (atOnce.told.size()) + "\n";

                // After a refusal there is nothing more to read, and after a first difference the
                // later rounds would mostly repeat it.
                if (read.failed() || inPieces.told != atOnce.told)
                    break;
            }
        }

        EXPECT_EQ (differences, "");
    }

    // GoogleTest wants these suffixes unique and made of letters, digits and underscores, which
    // the names in readerCases must therefore keep to.
    std::string nameOf (const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; }

    INSTANTIATE_TEST_SUITE_P (GuardedXmlReader, ReaderTexts, ::testing::ValuesIn (readerCases), nameOf);

    TEST (GuardedXmlReader, AHandlersFailureEndsTheReadingWithIt)
    {
        const std::string_view text = "<A><B/>x<C/></A>";
        // An empty element such as <B/> tells a start and an end, so this text makes seven calls,
        // and each of them is made to fail in turn.
        const std::vector<std::string> calls{ "start A at 1", "start B at 2", "end", "text x", "start C at 2", "end", "end" };

        for (size_t failing = 0; failing < calls.size(); ++failing)
        {
            RecordingHandler handler (failing);
            GuardedXmlReader reader (handler, maxDepth);

            // Read as not ended although the text is whole, so that a second read can follow on
            // the same reader.
            const auto read = reader.read (text, false);
            // The second read must give the first failure again without telling the handler
            // anything: the check of told below also covers this call.
            const auto readAgain = reader.read (text, true);

            EXPECT_EQ (read.getErrorMessage(), juce::String ("the handler stopped at " + calls[failing])) << failing;
            EXPECT_EQ (readAgain.getErrorMessage(), read.getErrorMessage()) << failing;
            // The + 1 includes the failing call. When call 2 fails, told must be "start A at 1",
            // "start B at 2" and "end", and nothing after them.
            EXPECT_EQ (handler.told, std::vector<std::string> (calls.begin(), calls.begin() + (std::ptrdiff_t) failing + 1)) << failing;
        }
    }
}
}
