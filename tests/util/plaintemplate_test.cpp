/*
 * Tests template expansion, where "$name" is replaced by its value from a dictionary, and name
 * collection, which enters each referenced name into a dictionary with an empty value. Values
 * builds a dictionary from pairs, Expand releases the returned text with std::free, and Collect
 * reads every entry back after checking that the template text was restored. The cases pin what
 * counts as a name, what happens to absent names, and quoting next to a reference.
 */
#include "scrivane/util/plaintemplate.h"

#include "scrivane/core/dictionary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace scrivane;

namespace {

using Table = std::unique_ptr<Dictionary, decltype(&Dictionary::destroy)>;

Table Values(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    Table table(Dictionary::create(0), &Dictionary::destroy);
    for (const auto& [name, value] : pairs) {
        // The name and value strings belong to the initializer list and end with the call, so both
        // copy flags are passed.
        table->insert(name.c_str(), const_cast<char*>(value.c_str()), DictCopyKey | DictCopyValue);
    }
    return table;
}

std::string Expand(const std::string& templateText, const Dictionary* values) {
    std::unique_ptr<char, decltype(&std::free)> out(ExpandTemplate(templateText.c_str(), values), &std::free);
    EXPECT_NE(out, nullptr);
    // A null result becomes "(null)", since building a std::string from a null pointer is
    // undefined.
    return out != nullptr ? out.get() : "(null)";
}

TEST(ExpandTemplate, ReplacesKeepsOrDropsReferences) {
    Table values = Values({{"host", "db1"},
                           {"v", "a\"b\\c"},
                           {"a", "1"},
                           {"b", "2"},
                           {"b_c", "under"},
                           {std::string(63, 'n'), "cut"}});
    const struct {
        const char* templateText;
        const char* result;
    } cases[] = {
        {"server=$host;", "server=db1;"},
        {"$other", "$other"},
        {"$.other", ""},
        {"x$.other.y", "x.y"},
        {"$.host!", "db1!"},
        {"name=\"$v\"", "name=\"a b c\""},  // right after a quote: '"' and '\' become spaces
        {"name=$v", "name=a\"b\\c"},
        {"name=\" $v", "name=\" a\"b\\c"},
        {"$a$b", "12"},
        {"$", "$"},
        {"$$", "$$"},
        {"$b_c and $b_x", "under and $b_x"},  // '_' belongs to the name
        {"$.", ""},
        {"\"$a\"$b", "\"1\"2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Expand(c.templateText, values.get()), c.result) << c.templateText;
    }
    // A 70-character name is looked up by its first 63; absent, those 63 are kept and 7 dropped.
    EXPECT_EQ(Expand("[$" + std::string(70, 'n') + "]", values.get()), "[cut]");
    EXPECT_EQ(Expand("[$" + std::string(70, 'z') + "]", values.get()), "[$" + std::string(63, 'z') + "]");
    // The dotted form drops all 70 characters of an absent name.
    EXPECT_EQ(Expand("[$." + std::string(70, 'z') + "]", values.get()), "[]");
}

TEST(ExpandTemplate, ValuesAreNotExpandedAgain) {
    Table values = Values({{"a", "$b"}, {"b", "$a"}});
    // Substituted values are inserted literally, so "$b" and "$a" pointing at each other do not
    // loop.
    EXPECT_EQ(Expand("$a$b", values.get()), "$b$a");
}

std::map<std::string, std::string> Collect(const std::string& templateText, Dictionary* names) {
    std::string writable = templateText;
    // The template is copied into a writable string, and the next line checks it comes back
    // unchanged.
    CollectTemplateNames(&writable[0], names);
    EXPECT_EQ(writable, templateText);  // restored
    std::map<std::string, std::string> entries;
    names->start(nullptr);
    void* value = nullptr;
    while (const char* key = names->next(&value)) entries[key] = static_cast<const char*>(value);
    return entries;
}

TEST(CollectTemplateNames, EntersEveryNameWithAnEmptyValue) {
    using Entries = std::map<std::string, std::string>;
    Table names(Dictionary::create(0), &Dictionary::destroy);
    names->insert("a", const_cast<char*>("old"), DictCopyKey | DictCopyValue);
    // "old" is replaced by the empty value, and "$b_c" enters "b" here, while Expand treats "b_c"
    // as one name.
    EXPECT_EQ(Collect("select $a, $b_c from $t", names.get()), (Entries{{"a", ""}, {"b", ""}, {"t", ""}}));

    Table dotted(Dictionary::create(0), &Dictionary::destroy);
    EXPECT_EQ(Collect("$.x", dotted.get()), (Entries{{"", ""}}));
    Table chained(Dictionary::create(0), &Dictionary::destroy);
    // A '$' with no name after it enters the empty name.
    EXPECT_EQ(Collect("$x1y$z9 and $", chained.get()), (Entries{{"x1y", ""}, {"z9", ""}, {"", ""}}));
    Table none(Dictionary::create(0), &Dictionary::destroy);
    EXPECT_EQ(Collect("no references", none.get()), Entries{});

    // A null text or a null dictionary is ignored; nothing is entered.
    CollectTemplateNames(nullptr, none.get());
    char text[] = "$a";
    CollectTemplateNames(text, nullptr);
    EXPECT_EQ(none->entryCount, 0);
}

}  // namespace
