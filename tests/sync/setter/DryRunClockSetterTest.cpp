#include "SetterTestSupport.h"
#include "common/Failure.h"
#include "sync/setter/ClockSetterFactory.h"
#include "sync/setter/DryRunClockSetter.h"
#include "sync/setter/HelperClockSetter.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sstream>

using namespace std::chrono_literals;
using kr572::Failure;
using kr572::test::ScopedZone;

namespace {

TEST(DryRunClockSetter, WritesOneLinePerSettingAndNothingForInvalidText)
{
    ScopedZone zone("UTC");
    std::ostringstream out;
    kr572::DryRunClockSetter setter(out);
    setter.setTimeOfDay("12:00:00", kr572::MonoClock::now() - 400ms);
    setter.setDate("02/29/2028");
    EXPECT_THROW(setter.setTimeOfDay("12:60:00", std::nullopt), Failure);
    EXPECT_THROW(setter.setDate("02/29/2027"), Failure);

    const std::string text = out.str();
    EXPECT_THAT(text, ::testing::MatchesRegex(
                          "kr572: dry run: would set the clock to [0-9]{4}-[0-9]{2}-[0-9]{2} 12:00:00\\.[0-9]{3} local "
                          "\\(time of day 12:00:00\\)\n"
                          "kr572: dry run: would set the clock to 2028-02-29 [0-9:.]{12} local \\(date 02/29/2028\\)\n"));
    // The time of day comes with the time passed since the record's arrival.
    EXPECT_EQ(text.find("12:00:00.000 local"), std::string::npos);
}

TEST(ClockSetterFactory, DryRunOnlyWhenAskedAndTheHelperBesideTheProgram)
{
    const char* saved = std::getenv("KR572_CLOCK");
    const std::string previous = saved ? saved : "";
    setenv("KR572_CLOCK", "dry-run", 1);
    EXPECT_NE(dynamic_cast<kr572::DryRunClockSetter*>(kr572::makeClockSetter("/nonexistent").get()), nullptr);
    setenv("KR572_CLOCK", "dry", 1);
    EXPECT_NE(dynamic_cast<kr572::HelperClockSetter*>(kr572::makeClockSetter("/nonexistent").get()), nullptr);
    unsetenv("KR572_CLOCK");
    EXPECT_NE(dynamic_cast<kr572::HelperClockSetter*>(kr572::makeClockSetter("/nonexistent").get()), nullptr);
    if (saved)
        setenv("KR572_CLOCK", previous.c_str(), 1);

    // This test program is built beside kr572-settime.
    EXPECT_EQ(kr572::defaultHelperPath(), std::filesystem::canonical(KR572_SETTIME_PATH).string());
}

} // namespace
