#include "PanelHarness.h"

#include <gtest/gtest.h>

using kr572::CheckBox;
using kr572::TextField;
using kr572::test::FakeClockSetter;
using kr572::test::FakeSettingsStore;
using kr572::test::PanelHarness;

namespace {

struct SchedulerFixture : ::testing::Test, PanelHarness {
    int sent = 0;

    void load(const std::string& period = "10")
    {
        store.put("UpdatePeriod", period);
        panel.Form_Load();
        arrive("\r"); // lock
        store.writes.clear();
    }
    void records(int n, const std::string& date = "12/31/99", const std::string& time = "")
    {
        for (int i = 0; i < n; ++i) {
            char t[16];
            std::snprintf(t, sizeof t, "10:%02d:%02d", (sent / 60) % 60, sent % 60);
            ++sent;
            arrive(record(date, time.empty() ? t : time));
        }
    }
    // Valid-record numbers (1-based, from start-up) at which the clock was set.
    std::vector<int> updateRecords(int n)
    {
        std::vector<int> at;
        for (int i = 1; i <= n; ++i) {
            const size_t before = clock.calls.size();
            records(1);
            if (clock.calls.size() != before)
                at.push_back(i);
        }
        return at;
    }
};

} // namespace

TEST_F(SchedulerFixture, DefaultPeriodUpdatesAtRecordsTwoTwelveTwentyTwo)
{
    load();
    EXPECT_EQ(updateRecords(25), (std::vector<int>{2, 12, 22}));
    EXPECT_EQ(clock.calls[0], "time 10:00:01");
    EXPECT_EQ(clock.calls[1], "date 12/31/2099");
}

TEST_F(SchedulerFixture, PeriodOneUpdatesEveryRecord)
{
    load("1");
    EXPECT_EQ(updateRecords(5), (std::vector<int>{2, 3, 4, 5}));
}

TEST_F(SchedulerFixture, PeriodChangeTakesEffectWhenCountRunsOut)
{
    load();
    records(2); // the first update; the count stands at 10
    records(3);
    ASSERT_EQ(fields().Secctr, 7);
    controls.texts[TextField::UpdateVal] = "3";
    panel.UpdateVal_Change();
    EXPECT_EQ(store.writes, (std::vector<std::string>{"UpdatePeriod=3"}));
    EXPECT_EQ(updateRecords(13), (std::vector<int>{7, 10, 13}));
}

TEST_F(SchedulerFixture, DisabledOrGreyBoxSetsNothingAndKeepsCounting)
{
    for (int value : {0, 2}) {
        SCOPED_TRACE(value);
        PanelHarness h;
        h.store.put("Enabled", std::to_string(value));
        h.panel.Form_Load();
        h.arrive("\r");
        for (int i = 0; i < 12; ++i)
            h.arrive(PanelHarness::record("01/02/26", "10:00:00"));
        EXPECT_TRUE(h.clock.calls.empty());
        EXPECT_EQ(h.fields().Secctr, 10) << "the count started again at record 2, and 10 more since";
        // Enabling later does not bring an update forward.
        h.controls.checks[CheckBox::UpdateEnable] = 1;
        h.panel.UpdateEnable_Click();
        for (int i = 0; i < 9; ++i)
            h.arrive(PanelHarness::record("01/02/26", "10:00:00"));
        EXPECT_TRUE(h.clock.calls.empty());
        h.arrive(PanelHarness::record("01/02/26", "10:00:00"));
        EXPECT_FALSE(h.clock.calls.empty());
    }
}

TEST_F(SchedulerFixture, MidnightAndUndatedRecords)
{
    load("1");
    records(1);
    clock.calls.clear();
    records(1, "01/02/26", "00:00:00");
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"date 01/02/2026"}));
    clock.calls.clear();
    records(1, "      26", "10:11:12");
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"time 10:11:12"}));
}

TEST_F(SchedulerFixture, InvalidBlocksDoNotCount)
{
    load();
    records(1);
    const int before = fields().Secctr;
    arrive("01/02/26x 000010:00:00\r");
    EXPECT_EQ(fields().Secctr, before);
}

TEST_F(SchedulerFixture, DateFailureAfterTimeRecoversAndIsShown)
{
    load("1");
    records(1);
    clock.calls.clear();
    clock.fail.failNth(FakeClockSetter::Op::Date, 1, "no permission to set the clock");
    const auto display = controls.timedis;
    const auto opens = port.events.size();
    records(1);
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"time 10:00:01"})) << "the time was set before the date failed";
    EXPECT_EQ(fields().Secctr, 1);
    EXPECT_EQ(controls.timedis, display) << "the display keeps the previous record";
    EXPECT_EQ(fields().BootFlag, 0) << "the receiver recovered";
    EXPECT_EQ(port.events.size(), opens + 2) << "closed and reopened";
    EXPECT_NE(controls.timedisToolTip.find("PC clock's date not set at 14:03:22: no permission to set the clock"),
              std::string::npos)
        << controls.timedisToolTip;
    EXPECT_NE(controls.timedisToolTip.find("PC clock last set at 14:03:22"), std::string::npos)
        << "its time of day was set";

    arrive("\r");
    records(1);
    EXPECT_EQ(controls.timedisToolTip.find("not set"), std::string::npos);
    EXPECT_NE(controls.timedisToolTip.find("PC clock last set at 14:03:22"), std::string::npos);
}

TEST_F(SchedulerFixture, ArrivalOfTheRecordReachesTheSetter)
{
    load("1");
    const auto arrival = kr572::MonoClock::now() - std::chrono::milliseconds(400);
    port.receive(record("01/02/26", "10:00:00").substr(0, 10), arrival - std::chrono::milliseconds(20));
    port.receive(record("01/02/26", "10:00:00").substr(10), arrival);
    port.pump();
    port.receive(record("01/02/26", "10:00:01"), arrival + std::chrono::seconds(1));
    port.pump();
    ASSERT_TRUE(clock.lastArrival.has_value());
    EXPECT_EQ(*clock.lastArrival, arrival + std::chrono::seconds(1));
}

TEST(PeriodField, ChangeHandlerTable)
{
    struct Row {
        const char* text;
        int rate;
        std::string shown;
        std::vector<std::string> stores;
    };
    const Row rows[] = {
        {"-5", 5, "-5", {"UpdatePeriod=5"}},
        {"2.5", 2, "2.5", {"UpdatePeriod=2"}},
        {"3.5", 4, "3.5", {"UpdatePeriod=4"}},
        {"12ab", 12, "12ab", {"UpdatePeriod=12"}},
        {"0.5", 1, "1", {"UpdatePeriod=1", "UpdatePeriod=1"}},
        {"0.4", 1, "1", {"UpdatePeriod=1", "UpdatePeriod=1"}},
        {"abc", 1, "1", {"UpdatePeriod=1", "UpdatePeriod=1"}},
        {"", 1, "1", {"UpdatePeriod=1", "UpdatePeriod=1"}},
        {"9e9", 32767, "9e9", {"UpdatePeriod=32767"}},
        {"99999999999999999999", 32767, "99999999999999999999", {"UpdatePeriod=32767"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        PanelHarness h;
        h.controls.texts[TextField::UpdateVal] = row.text;
        h.panel.UpdateVal_Change();
        EXPECT_EQ(h.fields().UpdateRate, row.rate);
        EXPECT_EQ(h.controls.texts[TextField::UpdateVal], row.shown);
        EXPECT_EQ(h.store.writes, row.stores);
    }
}

TEST(PeriodField, EveryChangeStoresAndFailedStoreIsShown)
{
    PanelHarness h;
    for (const char* text : {"1", "10", "105"}) {
        h.controls.texts[TextField::UpdateVal] = text;
        h.panel.UpdateVal_Change();
    }
    EXPECT_EQ(h.store.writes, (std::vector<std::string>{"UpdatePeriod=1", "UpdatePeriod=10", "UpdatePeriod=105"}));
    h.store.fail.failNth(FakeSettingsStore::Op::Write, 1, "the folder is not writable");
    h.controls.texts[TextField::UpdateVal] = "7";
    h.panel.UpdateVal_Change();
    EXPECT_EQ(h.fields().UpdateRate, 7);
    EXPECT_NE(h.controls.timedisToolTip.find("Setting UpdatePeriod not stored at 14:03:22: the folder is not writable"),
              std::string::npos);
    EXPECT_EQ(h.alerts.beeps, 0);

    // Another control's setting stored says nothing of this one; storing this one again clears it.
    h.panel.UpdateEnable_Click();
    EXPECT_NE(h.controls.timedisToolTip.find("Setting UpdatePeriod not stored"), std::string::npos);
    h.panel.UpdateVal_Change();
    EXPECT_EQ(h.controls.timedisToolTip.find("not stored"), std::string::npos) << h.controls.timedisToolTip;
}

namespace {

using kr572::SyncMethod;
using kr572::test::FakeSampleClockSetter;
using kr572::test::SamplingPanelHarness;

// The panel on the sampling setter, loaded with a "Sync" section and period 1, locked on the line.
struct ChronyFixture : ::testing::Test, SamplingPanelHarness {
    void load(const std::vector<std::pair<std::string, std::string>>& sync)
    {
        for (const auto& [key, text] : sync)
            putSync(key, text);
        store.put("UpdatePeriod", "1");
        panel.Form_Load();
        arrive("\r");
        arrive(record("01/02/26", "10:00:00")); // the count runs out first at the second record
        clock.samples.clear();
        clock.calls.clear();
    }
};

} // namespace

TEST_F(ChronyFixture, ChronySendsOneSamplePerUpdateAndNeverSteps)
{
    load({{"Method", "chrony"}, {"OffsetMs", "2.5"}});
    ASSERT_EQ(clock.chosen.size(), 1u);
    EXPECT_EQ(clock.chosen[0].method, SyncMethod::Chrony);
    EXPECT_EQ(clock.chosen[0].offset, std::chrono::microseconds(2500));

    const auto arrival = kr572::MonoClock::now() - std::chrono::milliseconds(3);
    port.receive(record("01/02/26", "10:00:01"), arrival);
    port.pump();
    arrive(record("01/02/26", "00:00:00"));
    arrive(record("      26", "10:00:03"));
    EXPECT_EQ(clock.samples, (std::vector<std::string>{"sample 10:00:01 01/02/2026", "sample 10:00:03       "}))
        << "a midnight record sends nothing; an undated one goes without its date";
    ASSERT_TRUE(clock.lastSampleArrival.has_value());
    EXPECT_TRUE(clock.calls.empty()) << "nothing steps the clock";
    EXPECT_EQ(alerts.boxes.size(), 0u);
    EXPECT_NE(controls.timedisToolTip.find("Sample last sent to chronyd at 14:03:22"), std::string::npos);

    // Still only while updating is enabled, and every UpdateRate records.
    controls.checks[CheckBox::UpdateEnable] = 0;
    arrive(record("01/02/26", "10:00:04"));
    EXPECT_EQ(clock.samples.size(), 2u);
}

TEST_F(ChronyFixture, LostSampleIsShownWithoutBoxAndLeavesTheLinkAlone)
{
    load({{"Method", "chrony"}});
    clock.sampleFail.failNth(FakeSampleClockSetter::SampleOp::Send, 1,
                             "no socket /run/chrony/kr572.sock (is chronyd running?)");
    const auto events = port.events;
    arrive(record("01/02/26", "10:00:01"));
    EXPECT_EQ(controls.timedis, "01/02/2026     10:00:01") << "the record is shown as usual";
    EXPECT_EQ(fields().BootFlag, 1) << "no recovery";
    EXPECT_EQ(port.events, events) << "the port was neither closed nor reopened";
    EXPECT_EQ(alerts.beeps, 0);
    EXPECT_TRUE(alerts.boxes.empty());
    EXPECT_NE(controls.timedisToolTip.find(
                  "Sample not sent to chronyd at 14:03:22: no socket /run/chrony/kr572.sock (is chronyd running?)"),
              std::string::npos)
        << controls.timedisToolTip;

    now = "14:03:23";
    arrive(record("01/02/26", "10:00:02"));
    EXPECT_EQ(controls.timedisToolTip.find("not sent"), std::string::npos) << "the next sample clears it";
    EXPECT_NE(controls.timedisToolTip.find("Sample last sent to chronyd at 14:03:23"), std::string::npos);
}

TEST_F(ChronyFixture, StepWithAnOffsetStepsAsBeforeAndSendsNothing)
{
    load({{"OffsetMs", "-1"}});
    ASSERT_EQ(clock.chosen.size(), 1u);
    EXPECT_EQ(clock.chosen[0].method, SyncMethod::Step);
    EXPECT_EQ(clock.chosen[0].offset, std::chrono::milliseconds(-1));
    arrive(record("01/02/26", "10:00:01"));
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"time 10:00:01", "date 01/02/2026"}));
    EXPECT_TRUE(clock.samples.empty());
}

TEST(SyncMethod, UnknownMethodSetsAndSendsNothing)
{
    // On the plain setter as well: the scheduler itself holds back.
    auto run = [](auto& h) {
        h.store.values[{"572set32", "Sync", "Method"}] = "ntp";
        h.store.put("UpdatePeriod", "1");
        h.panel.Form_Load();
        h.arrive("\r");
        for (int i = 0; i < 5; ++i)
            h.arrive(h.record("01/02/26", "10:00:0" + std::to_string(i)));
        EXPECT_EQ(h.alerts.boxes,
                  (std::vector<std::string>{"The stored setting Method was not used: \"ntp\" is not a method (step "
                                            "or chrony)"}));
        EXPECT_TRUE(h.clock.calls.empty());
        EXPECT_EQ(h.controls.timedis, "01/02/2026     10:00:04") << "reception goes on";
    };
    PanelHarness plain;
    run(plain);
    SamplingPanelHarness sampling;
    run(sampling);
    EXPECT_TRUE(sampling.clock.samples.empty());
}
