#include "SetterTestSupport.h"
#include "sync/setter/ClockSetting.h"
#include "sync/setter/LocalTime.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using kr572::planDate;
using kr572::planTimeOfDay;
using kr572::test::ScopedZone;
using kr572::test::utc;

namespace {
const timespec MonotonicNow{5000, 0};
} // namespace

TEST(ClockSettingOffset, TheStepCarriesTheOffset)
{
    ScopedZone zone("UTC");
    const timespec now = utc(2026, 3, 14, 10, 0, 0, 200000000);
    struct Row {
        const char* name;
        std::chrono::nanoseconds offset;
        timespec target;
    };
    const Row rows[] = {
        {"none", 0ns, utc(2026, 3, 14, 10, 0, 0)},
        {"ahead", 2500us, utc(2026, 3, 14, 10, 0, 0, 2500000)},
        {"behind, into the previous second", -1ms, utc(2026, 3, 14, 9, 59, 59, 999000000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const kr572::ClockSetting setting = planTimeOfDay("10:00:00", timespec{4999, 800000000}, now, MonotonicNow,
                                                          row.offset);
        EXPECT_EQ(setting.target.tv_sec, row.target.tv_sec);
        EXPECT_EQ(setting.target.tv_nsec, row.target.tv_nsec);
        EXPECT_EQ(setting.reference.tv_sec, 4999);
    }
}

TEST(ClockSettingOffset, TheDateIsTheRecordsEvenWhenTheOffsetCrossesMidnight)
{
    ScopedZone zone("UTC");
    // The time step has made the clock read 00:00:00.5 of the 15th: the record's 23:59:59 of the 14th plus 1.5 s.
    const timespec now = utc(2026, 3, 15, 0, 0, 0, 500000000);
    const kr572::ClockSetting kept = planDate("03/14/2026", now, MonotonicNow, 1500ms);
    EXPECT_EQ(kept.target.tv_sec, now.tv_sec) << kr572::localText(kept.target);
    EXPECT_EQ(kept.target.tv_nsec, now.tv_nsec);
    const kr572::ClockSetting plain = planDate("03/14/2026", now, MonotonicNow);
    EXPECT_EQ(plain.target.tv_sec, utc(2026, 3, 14, 0, 0, 0).tv_sec) << "without the offset the day goes back";
}
