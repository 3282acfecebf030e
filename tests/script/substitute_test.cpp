#include "script/substitute.h"

#include "core/dictionary.h"
#include "script/textbuffer.h"

#include <gtest/gtest.h>

#include <string>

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
        script::TextBuffer name;
        EXPECT_TRUE(script::SubstituteVariables(text.data(), text.size(), *variables_, out, name));
        return std::string(out.data() != nullptr ? out.data() : "", out.length());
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

TEST_F(SubstituteTest, DetectsTextThatMayChange) {
    const struct {
        const char* text;
        bool may;
    } cases[] = {{"plain", false}, {"a$b", true}, {"Tarnvik..", true}, {"Tarnvik.", false}, {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(script::HasVariableReference(c.text, std::string(c.text).size()), c.may) << c.text;
    }
}

}  // namespace
