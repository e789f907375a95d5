#include "sync/RecordChain.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using kr572::MonoTime;
using kr572::RecordChain;

namespace {

const std::string NoDate(6, ' ');
const MonoTime Start{std::chrono::hours(5)};

} // namespace

// The second of two records, after a first of 06/30/2026 23:59:59 (or undated 23:59:59) that arrived at Start.
TEST(RecordChain, ConfirmsOnlyTheNextSecondArrivingASecondLater)
{
    struct Row {
        const char* name;
        bool firstDated;
        std::string time;
        std::string date;
        std::chrono::milliseconds apart;
        bool confirmed;
    };
    const Row rows[] = {
        {"dated, the next second across a month", true, "00:00:00", "07/01/2026", 1000ms, true},
        {"dated, a day digit flipped", true, "00:00:00", "07/02/2026", 1000ms, false},
        {"dated, a year digit flipped", true, "00:00:00", "07/01/2027", 1000ms, false},
        {"dated, a month that is none", true, "00:00:00", "13/01/2026", 1000ms, false},
        {"undated, the next second wraps the day", false, "00:00:00", NoDate, 1000ms, true},
        {"undated, arrival 0.5 s early still in step", false, "00:00:00", NoDate, 500ms, true},
        {"undated, arrival 0.5 s late still in step", false, "00:00:00", NoDate, 1500ms, true},
        {"undated, arrival too early", false, "00:00:00", NoDate, 499ms, false},
        {"undated, arrival too late", false, "00:00:00", NoDate, 1501ms, false},
        {"undated, the same second again", false, "23:59:59", NoDate, 1000ms, false},
        {"undated, two seconds on", false, "00:00:01", NoDate, 1000ms, false},
        {"undated, an hour digit flipped", false, "01:00:00", NoDate, 1000ms, false},
        {"a date after an undated record", false, "00:00:00", "07/01/2026", 1000ms, false},
        {"undated after a dated record", true, "00:00:00", NoDate, 1000ms, false},
        {"a time that is no time", false, "0O:00:00", NoDate, 1000ms, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordChain chain;
        EXPECT_FALSE(chain.confirm("23:59:59", row.firstDated ? "06/30/2026" : NoDate, Start, 0ns))
            << "the first record has no predecessor";
        EXPECT_EQ(chain.confirm(row.time, row.date, Start + row.apart, 0ns), row.confirmed);
    }
}

TEST(RecordChain, DatedRecordsStepAcrossMonthsAndLeapDays)
{
    struct Row {
        std::string before, after;
    };
    const Row rows[] = {
        {"02/28/2028", "02/29/2028"},
        {"02/29/2028", "03/01/2028"},
        {"12/31/2099", "01/01/2099"}, // the clock's year has two digits: not the next second
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.before + " to " + row.after);
        RecordChain chain;
        chain.confirm("23:59:59", row.before, Start, 0ns);
        EXPECT_EQ(chain.confirm("00:00:00", row.after, Start + 1s, 0ns), row.after != "01/01/2099");
    }
}

TEST(RecordChain, WhatBreaksTheChain)
{
    RecordChain chain;
    chain.confirm("10:00:00", NoDate, Start, 0ns);
    ASSERT_TRUE(chain.confirm("10:00:01", NoDate, Start + 1s, 0ns));

    chain.forget();
    EXPECT_FALSE(chain.confirm("10:00:02", NoDate, Start + 2s, 0ns)) << "forgotten: no predecessor";
    EXPECT_TRUE(chain.confirm("10:00:03", NoDate, Start + 3s, 0ns));

    EXPECT_FALSE(chain.confirm("10:00:04", NoDate, Start + 4s, 2h)) << "the PC slept between the two";
    EXPECT_TRUE(chain.confirm("10:00:05", NoDate, Start + 5s, 2h));

    EXPECT_FALSE(chain.confirm("10:00:06", NoDate, std::nullopt, 2h)) << "an unknown arrival confirms nothing";
    EXPECT_FALSE(chain.confirm("10:00:07", NoDate, Start + 7s, 2h)) << "and is no predecessor";
    EXPECT_TRUE(chain.confirm("10:00:08", NoDate, Start + 8s, 2h));

    // A corrupted record is unconfirmed, and so is the next, whose predecessor it is.
    EXPECT_FALSE(chain.confirm("11:00:09", NoDate, Start + 9s, 2h));
    EXPECT_FALSE(chain.confirm("10:00:10", NoDate, Start + 10s, 2h));
    EXPECT_TRUE(chain.confirm("10:00:11", NoDate, Start + 11s, 2h));
}
