// SPDX-License-Identifier: ISC
#include "BundleCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The enclosing object counts as one level, so only depth - 1 arrays go inside it: nested (3)
// gives {"a": [[]]}. The depth must be at least 1, because 0 would wrap round to a huge string
// length.
std::string nested (int depth)
{
    return "{\"a\": " + std::string ((size_t) depth - 1, '[') + std::string ((size_t) depth - 1, ']') + "}";
}

struct TextCase
{
    const char* what;
    std::string text;
    bool safe;
};

// Twenty open brackets outside a string plus the object's brace make 21 levels, so those rows test
// depth only while the limit is below 21. The zero-byte row passes its length of 10, since a plain
// literal would end at the zero after 7 characters. The accepted text with trailing white space
// has a comma as its last visible character, while a digit, point, letter or slash there is
// refused.
const TextCase textCases[] = {
    { "plain JSON", "{\"Name\": \"Caf\xc3\xa9\", \"Classes\": []}", true },
    { "nested as deep as allowed", nested (velmora::maxModuleInformationDepth), true },
    { "one level deeper", nested (velmora::maxModuleInformationDepth + 1), false },
    { "brackets in double-quoted strings", "{\"a\": \"[[[[[[[[[[[[[[[[[[[[\"}", true },
    { "brackets in single-quoted strings", "{'a': '{{{{{{{{{{{{{{{{{{{{{'}", true },
    { "an escaped quote does not end a string", "{\"a\": \"\\\" [[[[[[[[[[[[[[[[[[[[\"}", true },
    { "an escaped backslash does", "{\"a\": \"\\\\\" " + std::string (20, '[') + "}", false },
    { "brackets in line comments", "// [[[[[[[[[[[[[[[[[[[[\n{}", true },
    { "brackets in block comments", "/* {{{{{{{{{{{{{{{{{{{{ */ {}", true },
    { "brackets after a block comment count", "/* */ {" + std::string (20, '[') + "}", false },
    { "white space at the end", "{\"a\": 1, \r\n\t ", true },
    { "a comment at the end", "{} // end", false },
    { "a slash at the end", "{} /", false },
    { "a number at the end", "{\"a\": 1", false },
    { "a decimal point at the end", "{\"a\": 1.", false },
    { "a keyword cut short at the end", "{\"a\": Infin", false },
    { "nothing", "", true },
    { "a zero byte", std::string ("{\"a\": \"\0\"}", 10), true },
    { "an overlong two-byte form", "{\"a\": \"\xc0\x80\"}", false },
    { "an overlong four-byte form", "{\"a\": \"\xf0\x80\x80\x81\"}", false },
    { "a surrogate", "{\"a\": \"\xed\xa0\x80\"}", false },
    { "a sequence cut short at the end", "{\"a\": \"\xe2\x82\"}", false },
    { "a stray continuation byte", "{\"a\": \"\x80\"}", false },
};

TEST (BundleCheck, ModuleInformationMustBeStrictUtf8AndShallow)
{
    for (const auto& c : textCases)
    {
        SCOPED_TRACE (c.what);
        // The size travels with the pointer, so the text behind a zero byte is checked too.
        EXPECT_EQ (velmora::isSafeModuleInformation (c.text.data(), c.text.size()), c.safe);
    }
}
}
