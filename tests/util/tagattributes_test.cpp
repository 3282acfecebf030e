/*
 * Tests three markup and pattern helpers. TagAttributeValue finds an attribute in a tag by name
 * regardless of case, skipping text inside quotes, and returns a malloc'd copy of its value with a
 * few entities decoded. ParseTagAttributes scans markup tag by tag and enters each name/value
 * attribute pair into a dictionary, with non-alphanumeric characters removed from the key:
 * "first-name" becomes "firstname". NamedGroupNames returns the names of "(?<name>...)" groups as
 * a text list released with FreeTextList.
 */
#include "scrivane/util/tagattributes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrivane/core/dictionary.h"
#include "scrivane/util/textlist.h"

using namespace scrivane;

namespace {

// A length of all ones means take the whole name; the "=" prefix tells an empty value apart from
// no value.
std::string valueOf(const char* tag, const char* name, size_t length = static_cast<size_t>(-1)) {
    if (length == static_cast<size_t>(-1)) length = strlen(name);
    char* value = TagAttributeValue(tag, name, length);
    std::string out = value != nullptr ? "=" + std::string(value) : "(null)";
    free(value);
    return out;
}

std::string dictText(Dictionary* dict, const char* key) {
    const char* value = static_cast<const char*>(dict->find(key));
    return value != nullptr ? value : "(absent)";
}

}  // namespace

TEST(TagAttributeValue, ReadsTheFirstValueOutsideQuotes) {
    struct Case {
        const char* tag;
        const char* name;
        const char* expected;  // "=value" or "(null)"
    } cases[] = {
        {"<input NAME=\"first-name\" VALUE=\"Ann\">", "value", "=Ann"},
        {"<input NAME=\"first-name\" VALUE=\"Ann\">", "Name", "=first-name"},
        {"<a title=\"name=x\" name=y >", "name", "=y"},  // the quoted occurrence does not count
        {"<a x=\"a\" y=\"name=1\" name='2'>", "NAME", "=2"},
        {"<a name = 'q v' >", "name", "=q v"},
        {"<a name\t==\r\nx y>", "name", "=x"},
        {"<a name x>", "name", "(null)"},  // no '='
        {"<a b=1>", "name", "(null)"},
        {"<a name=\"&lt;b&GT;&QuOt;&amp;&lt\">", "name", "=<b>\"&amp;&lt"},
        {"<a name=&quot>", "name", "=&quot>"},  // the semicolon is required
        {"<a name=\"unterminated", "name", "=unterminated"},
        {"<a name='it\"s'>", "name", "=it\"s"},
        {"<a name=", "name", "="},
        {"<a name=\xE9\xC9 >", "name", "=\xE9\xC9"},
        {"<a \"name=x", "name", "(null)"},  // inside an unterminated quote
        {"", "name", "(null)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valueOf(c.tag, c.name), c.expected) << c.tag << " / " << c.name;
    }
    // Only the first nameLength bytes of the name are compared, and a length of 0 finds nothing.
    EXPECT_EQ(valueOf("<a id=5 >", "idfoo", 2), "=5");  // only the first nameLength bytes
    EXPECT_EQ(valueOf("<a id=5 >", "id", 0), "(null)");
    EXPECT_EQ(TagAttributeValue(nullptr, "a", 1), nullptr);
    EXPECT_EQ(TagAttributeValue("<a a=1>", nullptr, 1), nullptr);
}

TEST(ParseTagAttributes, InsertsNameValuePairsOfEveryTag) {
    Dictionary* dict = Dictionary::create(0);
    ASSERT_NE(dict, nullptr);
    // Of these tags, <br> and <p value=orphan> have no name and enter nothing, leaving four keys.
    const char* markup =
        "text <input NAME=\"first-name\" VALUE=\"Ann\"> more <input name=x>"
        "<br><p value=orphan><i name='a.b_c d' value='&lt;1&gt;'>"
        "<i name=x value=again><i name=\"last\" value=\"open";
    EXPECT_EQ(ParseTagAttributes(dict, markup, nullptr, nullptr), 0);
    EXPECT_EQ(dictText(dict, "firstname"), "Ann");
    EXPECT_EQ(dictText(dict, "x"), "again");  // a repeated name replaces the value
    // "a.b_c d" loses its '.', '_' and space to become "abcd", and the value's entities are
    // decoded.
    EXPECT_EQ(dictText(dict, "abcd"), "<1>");
    EXPECT_EQ(dictText(dict, "last"), "open");  // an unclosed tag runs to the end
    EXPECT_EQ(dict->entryCount, 4);
    Dictionary::destroy(dict);

    dict = Dictionary::create(0);
    EXPECT_EQ(ParseTagAttributes(dict, "<input name=\"first-name\" value=\"Ann\"><input name=x>", nullptr, nullptr), 0);
    EXPECT_EQ(dictText(dict, "x"), "");  // a name without a value gets the empty value
    EXPECT_EQ(dict->entryCount, 2);
    Dictionary::destroy(dict);

    dict = Dictionary::create(0);
    // The last two arguments replace the attribute names read as key and value, so the tag using
    // name= and value= is skipped.
    EXPECT_EQ(ParseTagAttributes(dict, "<opt id=k data=v><opt name=n value=w>", "id", "data"), 0);
    EXPECT_EQ(dictText(dict, "k"), "v");
    EXPECT_EQ(dict->entryCount, 1);
    EXPECT_EQ(ParseTagAttributes(dict, "no tags at all", nullptr, nullptr), 0);
    EXPECT_EQ(dict->entryCount, 1);
    // A null dictionary or null markup returns -1.
    EXPECT_EQ(ParseTagAttributes(nullptr, "<a name=b>", nullptr, nullptr), -1);
    EXPECT_EQ(ParseTagAttributes(dict, nullptr, nullptr, nullptr), -1);
    Dictionary::destroy(dict);
}

TEST(NamedGroupNames, CollectsPlainNamesInOrder) {
    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    } cases[] = {
        {"(?<year>\\d+)-(?<m1>\\d+)", {"year", "m1"}},
        {"\\(?<esc>x)(?<bad_name>y)(?<=look)(?<!neg)(?<ok>z)", {"ok"}},
        {"(?<open", {}},
        {"(?<a>(?<B>(?<9>)))", {"a", "B", "9"}},
        {"(?<\xE9>)", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        char** names = NamedGroupNames(c.pattern);
        ASSERT_NE(names, nullptr) << c.pattern;
        std::vector<std::string> got;
        for (int i = 0; i < TextListCount(names); ++i) got.emplace_back(names[i]);
        EXPECT_EQ(got, c.expected) << c.pattern;
        FreeTextList(names);
    }
    EXPECT_EQ(NamedGroupNames(nullptr), nullptr);

    std::string many;
    // 450 groups exceed the 400-name limit, and the first 400 are kept in order.
    for (int i = 0; i < 450; ++i) many += "(?<g" + std::to_string(i) + ">.)";
    char** names = NamedGroupNames(many.c_str());
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(TextListCount(names), 400);  // at most 400 are collected
    EXPECT_STREQ(names[399], "g399");
    FreeTextList(names);
}
