#include "sync/PeriodRule.h"

#include <gtest/gtest.h>

#include <string>

TEST(PeriodRule, Table)
{
    struct Row {
        std::string text;
        int period;
    };
    const Row rows[] = {
        {"10", 10},      {"-5", 5},          {"2.5", 2},     {"3.5", 4},       {"0.5", 0},
        {"0.4", 0},      {"12ab", 12},       {"abc", 0},     {"", 0},          {"  7", 7},
        {"+8", 8},       {".5", 0},          {"1.5", 2},     {"00010", 10},    {"9e9", 32767},
        {"1e3", 1000},   {"1e", 1},          {"32767", 32767}, {"32768", 32767}, {std::string(300, '9'), 32767},
        {"-", 0},        {"- 5", 0},         {"1,5", 1},     {"\t3", 3},       {"1e400", 32767},
        {"1e-400", 0},   {"-25e-999", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("text '" + row.text.substr(0, 20) + "'");
        EXPECT_EQ(kr572::PeriodFromText(row.text), row.period);
    }
}
