#include "common/Failure.h"
#include "settings/Conversions.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kr572::settings;

TEST(Conversions, WholeNumber)
{
    struct Row {
        const char* text;
        std::optional<int> expected; // empty: refused
    };
    const Row rows[] = {
        {"1", 1},          {"9", 9},           {" 12 ", 12},       {"-5", -5},        {"+3", 3},
        {"2.5", 2},        {"3.5", 4},         {"0.5", 0},         {"-2.5", -2},      {"1e2", 100},
        {"32767", 32767},  {"-32768", -32768}, {"32767.4", 32767}, {"32768", {}},     {"-32769", {}},
        {"9e9", {}},       {"", {}},           {"abc", {}},        {"12ab", {}},      {"1 2", {}},
        {"True", {}},      {".", {}},          {"-", {}},          {"1e", {}},        {"1e999", {}},
        {"1e-400", 0},     {"-0.001e-999", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("text '") + row.text + "'");
        if (row.expected) {
            EXPECT_EQ(toWholeNumber(row.text), *row.expected);
        } else {
            EXPECT_THROW(toWholeNumber(row.text), kr572::Failure);
        }
    }
}

TEST(Conversions, TruthValue)
{
    struct Row {
        const char* text;
        std::optional<bool> expected;
    };
    const Row rows[] = {
        {"True", true}, {"False", false}, {"true", true}, {"FALSE", false}, {"1", true},   {"0", false},
        {"-1", true},   {"0.0", false},   {"2.5", true},  {" True ", true}, {"yes", {}},   {"", {}},
        {"Truex", {}},  {"1a", {}},         {"1e-400", false}, {"1e400", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("text '") + row.text + "'");
        if (row.expected) {
            EXPECT_EQ(toTruthValue(row.text), *row.expected);
        } else {
            EXPECT_THROW(toTruthValue(row.text), kr572::Failure);
        }
    }
}

TEST(Conversions, RefusalDescribesTheText)
{
    try {
        toWholeNumber("abc");
        FAIL();
    } catch (const kr572::Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("\"abc\""), std::string::npos) << failure.what();
    }
}

// The store keeps one byte a character; a description is UTF-8, so a refused text shows as it was typed.
TEST(Conversions, RefusedTextIsQuotedAsTyped)
{
    try {
        toWholeNumber("\xFC" "ber");
        FAIL() << "refused";
    } catch (const kr572::Failure& failure) {
        EXPECT_STREQ(failure.what(), "\"\xC3\xBC" "ber\" is not a whole number");
    }
    EXPECT_EQ(kr572::settings::quoted(std::string(50, 'x')), "\"" + std::string(40, 'x') + "...\"");
}
