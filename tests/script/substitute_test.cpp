#include "scrivane/script/substitute.h"

#include "scrivane/core/dictionary.h"
#include "scrivane/script/textbuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace scrivane;

namespace {

class SubstituteTest : public ::testing::Test {
protected:
    void SetUp() override {
        variables_ = Dictionary::create(DictCaseInsensitive);
        ASSERT_NE(variables_, nullptr);
    }
    void TearDown() override { Dictionary::destroy(variables_); }

    void set(const char* name, const char* value) {
        ASSERT_GE(variables_->insert(name, const_cast<char*>(value), DictCopyKey | DictCopyValue), 0);
    }
    std::string substitute(const std::string& text) {
        script::TextBuffer out;
        script::Substituter substituter(*variables_);
        const int result = substituter.run(text.data(), text.size(), out);
        EXPECT_GE(result, 0);
        // 0: the text holds nothing to substitute and stands as it is.
        if (result == 0) {
            EXPECT_EQ(out.length(), 0u);
            return text;
        }
        return std::string(out.data(), out.length());
    }

    Dictionary* variables_ = nullptr;
};

TEST_F(SubstituteTest, ReplacesReferences) {
    set("a", "A");
    set("b", "BB");
    set("deverudud", "prod");
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"no references here", "no references here"},
        {"$a", "A"},
        {"x$a.y", "xA.y"},
        {"$A", "A"},  // names ignore letter case
        {"$a$b", "ABB"},
        {"$a $b\n", "A BB\n"},
        {"$a_x", "A_x"},        // an underscore ends the name
        {"$my_var", "$my_var"},  // `$my` is unset and stays as written
        {"$a1", "$a1"},          // digits belong to the name
        {"$", "$"},
        {"$$", "$$"},
        {"$$a", "$A"},
        {"a$", "a$"},
        {"Tarnvik..Orders", "prod..Orders"},
        {"xTarnvik..y", "xprod..y"},  // also inside a word
        {"Tarnvik..Tarnvik..", "prod..prod.."},
        {"Tarnvik.x", "Tarnvik.x"},    // needs both dots
        {"tarnvik..x", "tarnvik..x"},  // letter case is significant
        {"Tarnvik.", "Tarnvik."},
        // A product prefix inside an open reference closes it first: no text lost.
        {"$aTarnvik..Orders", "Aprod..Orders"},
        {"$zzTarnvik..Orders", "$zzprod..Orders"},
        {"$Tarnvik..O", "$prod..O"},
    };
    for (const auto& c : cases) EXPECT_EQ(substitute(c.in), c.out) << "input: " << c.in;
}

TEST_F(SubstituteTest, UnsetProductVariableWritesTheReferenceName) {
    EXPECT_EQ(substitute("select * from Tarnvik..Orders"), "select * from $convertdb..Orders");
}

TEST_F(SubstituteTest, LongValuesAndNamesGrowTheOutput) {
    const std::string value(100000, 'v');
    const std::string name(70000, 'n');
    set("v", value.c_str());
    set(name.c_str(), "short");
    EXPECT_EQ(substitute("[$v][$v]"), "[" + value + "][" + value + "]");
    EXPECT_EQ(substitute("$" + name + ";"), "short;");
}

// The prefix search looks at 32 positions at a time: place the prefix, and
// near-misses of it, at every offset of a longer text, across two steps.
TEST_F(SubstituteTest, FindsTheProductPrefixAtEveryOffset) {
    set("deverudud", "db");
    for (size_t offset = 0; offset < 80; ++offset) {
        const std::string filler(offset, 'x');
        EXPECT_EQ(substitute(filler + "Tarnvik..t" + filler), filler + "db..t" + filler) << offset;
        EXPECT_EQ(substitute(filler + "Tarnvik..."), filler + "db...") << offset;
        EXPECT_EQ(substitute(filler + "Tarnvik..") , filler + "db..") << offset;
        EXPECT_EQ(substitute(filler + "Tarnvic.. x.. .Tarnvik.") , filler + "Tarnvic.. x.. .Tarnvik.") << offset;
        EXPECT_EQ(substitute(".." + filler + "arnvik.." + filler), ".." + filler + "arnvik.." + filler) << offset;
        const std::string dots(offset, '.');  // every step full of pairs that are not the prefix
        EXPECT_EQ(substitute(dots + "Tarnvik.." + dots), dots + "db.." + dots) << offset;
    }
}

// Values are remembered per substituter; different spellings of one name
// still find the one variable.
TEST_F(SubstituteTest, RemembersManyNames) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "v" + std::to_string(i);
        if (i % 2 == 0) set(name.c_str(), ("<" + name + ">").c_str());
        text += "$" + name + " $V" + std::to_string(i) + "\n";
        const std::string value = i % 2 == 0 ? "<" + name + ">" : "";
        expected += (i % 2 == 0 ? value : "$" + name) + " " + (i % 2 == 0 ? value : "$V" + std::to_string(i)) + "\n";
    }
    script::TextBuffer out;
    script::Substituter substituter(*variables_);
    for (int round = 0; round < 3; ++round) {
        out.clear();
        ASSERT_EQ(substituter.run(text.data(), text.size(), out), 1);
        EXPECT_EQ(std::string(out.data(), out.length()), expected);
    }
}

TEST_F(SubstituteTest, ReportsTextWithoutReferencesAsUnchanged) {
    script::TextBuffer out;
    script::Substituter substituter(*variables_);
    const struct {
        const char* text;
        int result;
    } cases[] = {{"plain", 0}, {"", 0}, {"Tarnvik.", 0}, {"a$b", 1}, {"Tarnvik..", 1}};
    for (const auto& c : cases) {
        out.clear();
        EXPECT_EQ(substituter.run(c.text, std::string(c.text).size(), out), c.result)
            << c.text;
    }
}

}  // namespace
