#include "panel/P572s32.h"

#include "common/Failure.h"
#include "common/Trace.h"
#include "link/CommandSet.h"
#include "link/PortSelection.h"
#include "link/Receiver.h"
#include "link/WatchedPort.h"
#include "link/Watchdog.h"
#include "panel/LinkState.h"
#include "settings/Conversions.h"
#include "settings/Keys.h"
#include "sync/PeriodRule.h"
#include "sync/Scheduler.h"

#include <cmath>
#include <string_view>
#include <utility>

namespace kr572 {

namespace {

const char* const DisplayToolTip = "Current time as received directly from the Master Clock";

std::string describeSetting(const settings::Key& key, const std::string& why)
{
    return std::string("The stored setting ") + key.name + " was not used: " + why;
}

// Beyond this a correction is no cable or on-time point but a wrong clock or zone.
constexpr double LargestOffsetMs = 10000;

SyncMethod syncMethodOf(const std::string& text)
{
    const std::string_view name = settings::trimmed(text);
    if (settings::sameLetters(name, "step"))
        return SyncMethod::Step;
    if (settings::sameLetters(name, "chrony"))
        return SyncMethod::Chrony;
    throw Failure(describeSetting(settings::Method, settings::quoted(text) + " is not a method (step or chrony)"));
}

std::string socketPathOf(const std::string& text)
{
    if (text.empty() || text.front() != '/')
        throw Failure(describeSetting(settings::ChronySocket, settings::quoted(text) + " is not an absolute path"));
    return text;
}

std::chrono::nanoseconds offsetOf(const std::string& text)
{
    const std::string_view number = settings::trimmed(text);
    const auto leading = settings::leadingNumber(number);
    if (!leading || leading->length != number.size() || !std::isfinite(leading->value) ||
        std::fabs(leading->value) > LargestOffsetMs)
        throw Failure(describeSetting(settings::OffsetMs, settings::quoted(text) + " is not a correction from -10000 to "
                                                                                   "10000 milliseconds"));
    return std::chrono::nanoseconds(std::llround(leading->value * 1e6));
}

} // namespace

P572s32::P572s32(Platform platform)
    : platform_(std::move(platform)), tip_(DisplayToolTip, platform_.timeOfDay)
{
    port_ = std::make_unique<WatchedPort>(platform_.port);
    watchdog_ = std::make_unique<Watchdog>(*port_, platform_.timer2, fields_);
    scheduler_ = std::make_unique<Scheduler>(fields_, platform_.controls, platform_.store, platform_.sleep, tip_);
    portSelection_ = std::make_unique<PortSelection>(*port_, platform_.controls, platform_.store, platform_.alerts, fields_);
    commands_ = std::make_unique<CommandSet>(*port_, platform_.controls, platform_.store, fields_, tip_);
    linkState_ = std::make_unique<LinkState>(platform_.linkTimer, tip_, platform_.controls, platform_.tray);
    receiver_ = std::make_unique<Receiver>(
        *port_, fields_,
        Receiver::Collaborators{[this] { watchdog_->RestartWatchdog(); }, [this] { scheduler_->SyncOnRecord(); },
                                [this] { watchdog_->RecoverLink(); },
                                [this](const std::string& text) {
                                    platform_.controls.setTimedis(text);
                                    trace("display", text);
                                },
                                [this](bool valid) { linkState_->blockRead(valid); }});
    port_->setOnComm([this] { MSComm1_OnComm(); });
    port_->setOnOpenChange([this] { scheduler_->forgetPredecessor(); });
    commands_->setOnClockCommand([this] { scheduler_->forgetPredecessor(); });
    platform_.tray.setOnLeftRelease([this] { trayLeftRelease(); });
    tip_.setSink([this](const std::string& tip) {
        platform_.controls.setTimedisToolTip(tip);
        trace("tooltip", tip);
    });
}

P572s32::~P572s32()
{
    port_->setOnComm(nullptr);
    platform_.tray.setOnLeftRelease(nullptr);
    platform_.timer2.setOnTick(nullptr);
    platform_.linkTimer.setOnTick(nullptr);
}

void P572s32::Form_Load()
{
    using namespace settings;
    // Each step that fails is reported with a beep and a box, and start-up goes on with the next one.
    auto step = [this](auto action) {
        try {
            action();
        } catch (const Failure& failure) {
            reportFailure(platform_.alerts, failure.what());
        }
    };
    auto read = [this](const Key& key) { return platform_.store.ReadSetting(Application, Section, key.name, key.defaultText); };
    // A stored text through its conversion; a refusal names the key.
    auto readAs = [&](const Key& key, auto convert) {
        const std::string text = read(key);
        try {
            return convert(text);
        } catch (const Failure& failure) {
            throw Failure(describeSetting(key, failure.what()));
        }
    };
    auto readWhole = [&](const Key& key) { return readAs(key, [](const std::string& t) { return toWholeNumber(t); }); };
    auto readTruth = [&](const Key& key) { return readAs(key, [](const std::string& t) { return toTruthValue(t); }); };
    auto readCheck = [&](const Key& key) {
        const int value = readWhole(key);
        if (value < 0 || value > 2)
            throw Failure(describeSetting(key, std::to_string(value) + " is not a value of a check box (0, 1 or 2)"));
        return value;
    };

    step([&] { platform_.tray.add(); });
    step([&] { fields_.CommNum = readWhole(Kvocomm); });
    step([&] {
        const int index = fields_.CommNum - 1;
        if (index < -32768)
            throw Failure(describeSetting(Kvocomm, "overflow"));
        if (index < -1 || index > 8)
            throw Failure(describeSetting(Kvocomm, "Com" + std::to_string(fields_.CommNum) +
                                                       ": is not a port of the list (Com1: to Com9:)"));
        // Selecting the entry the list already shows raises no click (the list starts with none selected).
        if (index == platform_.controls.commSelIndex())
            return;
        platform_.controls.setCommSelIndex(index);
        portSelection_->CommSel_Click();
    });
    step([&] { platform_.controls.setModeSelected(ModeButton::DFMode, readTruth(DFMode)); });
    step([&] { platform_.controls.setModeSelected(ModeButton::NDFMode, readTruth(NDFMode)); });
    step([&] { platform_.controls.setModeSelected(ModeButton::EBUMode, readTruth(EBUMode)); });
    step([&] { platform_.controls.setModeSelected(ModeButton::Mode30, readTruth(Mode30)); });
    step([&] { platform_.controls.setCheckValue(CheckBox::DSTMode, readCheck(DSTMode)); });
    step([&] { platform_.controls.setCheckValue(CheckBox::HRMode, readCheck(HRMode)); });
    step([&] { scheduler_->putUpdateEnableValue(readCheck(Enabled)); });
    step([&] { scheduler_->putUpdateValText(read(UpdatePeriod)); });
    step([&] {
        const int16_t period = PeriodFromText(platform_.controls.text(TextField::UpdateVal));
        fields_.UpdateRate = period == 0 ? 1 : period;
    });
    fields_.Secctr = 2;
    fields_.CommandSuffix = std::string("$KR572") + '\r';

    // How the PC clock follows the master clock. An unreadable method sets and sends nothing until a start
    // that reads a good one; an unreadable offset is 0.
    auto readSync = [this](const Key& key) {
        return platform_.store.ReadSetting(Application, SyncSection, key.name, key.defaultText);
    };
    SyncChoice sync;
    step([&] {
        sync.method = SyncMethod::None;
        sync.method = syncMethodOf(readSync(Method));
    });
    step([&] { sync.chronySocket = socketPathOf(readSync(ChronySocket)); });
    step([&] { sync.offset = offsetOf(readSync(OffsetMs)); });
    if (sync.method == SyncMethod::Chrony && sync.chronySocket.empty())
        sync.method = SyncMethod::None;
    step([&] { scheduler_->setTarget(platform_.syncTargets(sync)); });

    // No record reaches the receiver during start-up; what arrived meanwhile is stale, so the receiver starts
    // hunting on what comes next.
    loaded_ = true;
    try {
        if (port_->portOpen()) {
            port_->setInputLen(0);
            (void)port_->input();
        }
    } catch (const Failure&) {
    }
    fields_.BootFlag = 0;
    linkState_->start();
}

void P572s32::Form_Unload()
{
    try {
        platform_.tray.remove();
    } catch (const Failure&) {
    }
}

void P572s32::CommSel_Click()
{
    portSelection_->CommSel_Click();
}

// The handlers of user actions run on the event loop: nothing may escape them.
template <typename Action>
static void guarded(Action action)
{
    try {
        action();
    } catch (const Failure&) {
    }
}

void P572s32::UpdateVal_Change()
{
    guarded([this] { scheduler_->UpdateVal_Change(); });
}

void P572s32::UpdateEnable_Click()
{
    guarded([this] { scheduler_->UpdateEnable_Click(); });
}

void P572s32::SendButton_Click()
{
    guarded([this] { commands_->SendButton_Click(); });
}

void P572s32::Advance_Click()
{
    commands_->send("2A");
}

void P572s32::Retard_Click()
{
    commands_->send("1A");
}

void P572s32::HRUp_Click(int16_t)
{
    commands_->send("2H");
}

void P572s32::HRDown_Click(int16_t)
{
    commands_->send("1H");
}

void P572s32::RestoreJumpers_Click(int16_t)
{
    commands_->send("X");
}

void P572s32::Hide_Click()
{
    platform_.controls.hidePanel();
}

void P572s32::trayLeftRelease()
{
    platform_.controls.showPanelNormal();
}

void P572s32::Timedis_ToolTipShown()
{
    scheduler_->stepWarningSeen();
}

void P572s32::MSComm1_OnComm()
{
    if (!loaded_)
        return;
    receiver_->MSComm1_OnComm();
}

void P572s32::Timer2_Timer()
{
    watchdog_->Timer2_Timer();
}

} // namespace kr572
