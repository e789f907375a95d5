#include "TimedatedProbe.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kr572 {

bool systemBusPresent(const char* address, const char* socketPath)
{
    if (address && *address)
        return true;
    std::error_code error;
    return socketPath && std::filesystem::is_socket(socketPath, error);
}

bool systemBusPresent()
{
    return systemBusPresent(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), "/run/dbus/system_bus_socket");
}

std::optional<bool> timedatedNtp(const QDBusConnection& bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.timedate1"),
                                                      QStringLiteral("/org/freedesktop/timedate1"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.timedate1") << QStringLiteral("NTP");
    const QDBusMessage reply = bus.call(get, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return value.toBool();
}

std::optional<bool> systemTimedatedNtp()
{
    if (!systemBusPresent())
        return std::nullopt;
    return timedatedNtp(QDBusConnection::systemBus(), TimedatedProbe::QueryTimeout);
}

TimedatedProbe::TimedatedProbe(TimeServiceProbe& kernel, Scan runningService, NtpQuery query, Clock now)
    : kernel_(kernel), runningService_(std::move(runningService)), query_(std::move(query)), now_(std::move(now))
{
}

TimedatedProbe::~TimedatedProbe()
{
    waitForAnswer();
}

std::optional<std::string> TimedatedProbe::rival()
{
    if (ntpSwitch() == true)
        return runningService_().value_or("systemd-timesyncd");
    return kernel_.rival();
}

void TimedatedProbe::waitForAnswer()
{
    if (worker_.joinable())
        worker_.join();
}

std::optional<bool> TimedatedProbe::ntpSwitch()
{
    const auto now = now_();
    std::lock_guard lock(mutex_);
    if (!asking_ && (!askedAt_ || now - *askedAt_ >= QueryInterval)) {
        askedAt_ = now;
        // Not asking, so the last worker has given its answer and is only ending.
        if (worker_.joinable())
            worker_.join();
        try {
            asking_ = true;
            worker_ = std::thread([this] {
                const std::optional<bool> answer = query_();
                std::lock_guard done(mutex_);
                ntp_ = answer;
                asking_ = false;
            });
        } catch (const std::system_error&) {
            // No thread to spare: timedated goes unasked until the next interval.
            asking_ = false;
        }
    }
    return ntp_;
}

} // namespace kr572
