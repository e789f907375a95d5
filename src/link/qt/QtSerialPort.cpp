#include "link/qt/QtSerialPort.h"

#include "common/Failure.h"
#include "common/Trace.h"

#include <QByteArray>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kr572 {

namespace {
constexpr int FirstPort = 1;
constexpr int LastPort = 9;
constexpr int MaxInputLen = 32767;
const std::string NotOpen = "port not open";
} // namespace

QtSerialPort::QtSerialPort(std::function<std::string(int port)> devicePath, QObject* parent)
    : QObject(parent), devicePath_(std::move(devicePath))
{
    connect(&serial_, &QSerialPort::readyRead, this, &QtSerialPort::handleReadyRead);
    connect(&serial_, &QSerialPort::errorOccurred, this, &QtSerialPort::handleError);
    connect(&writable_, &QSocketNotifier::activated, this, &QtSerialPort::handleWritable);
}

QtSerialPort::~QtSerialPort()
{
    serial_.disconnect(this);
    closePort();
}

std::string QtSerialPort::key() const
{
    return "Com" + std::to_string(commPort_);
}

void QtSerialPort::setCommPort(int port)
{
    if (open_)
        throw Failure(key() + ": the port number cannot change while the port is open");
    if (port < FirstPort || port > LastPort)
        throw Failure("Invalid port number " + std::to_string(port) + ": the ports are Com1 to Com9");
    commPort_ = port;
}

void QtSerialPort::setPortOpen(bool open)
{
    if (open)
        openPort();
    else
        closePort();
}

void QtSerialPort::openPort()
{
    if (open_)
        throw Failure(key() + ": port already open");
    const std::string path = devicePath_(commPort_);
    serial_.setPortName(QString::fromLocal8Bit(path));
    serial_.setBaudRate(QSerialPort::Baud9600);
    serial_.setDataBits(QSerialPort::Data8);
    serial_.setParity(QSerialPort::NoParity);
    serial_.setStopBits(QSerialPort::OneStop);
    serial_.setFlowControl(QSerialPort::NoFlowControl);
    serial_.clearError();
    if (!serial_.open(QIODevice::ReadWrite))
        failOpen(path, serial_.error(), serial_.errorString());

    // TIOCEXCL and Qt's lock file do not stop root, nor a second opening in this process; a lock on the open
    // file description does.
    if (::flock(serial_.handle(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        serial_.close();
        throw Failure(key() + ": " + path + " is in use by another program");
    }

    // Not every device has modem lines (a pseudo-terminal has none): their failure does not stop the link.
    serial_.setDataTerminalReady(true);
    serial_.setRequestToSend(true);
    // What the device received before this opening is not ours to read.
    serial_.clear(QSerialPort::Input);
    serial_.clearError();
    // Writes go through our own buffer and notifier; serial_.write is never called, so QSerialPort never
    // watches the same descriptor for writing.
    writable_.setSocket(serial_.handle());
    try {
        watch_ = std::make_unique<ArrivalWatch>(serial_.handle());
    } catch (const std::system_error& e) {
        trace("arrival-watch", e.what());
    }
    openPath_ = path;
    open_ = true;
    trace("port-open", path);
}

[[noreturn]] void QtSerialPort::failOpen(const std::string& path, QSerialPort::SerialPortError error,
                                         const QString& reason)
{
    const std::string k = key();
    const std::string hint = " (set " + k + "= in the [Ports] section of the settings file)";
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        throw Failure(k + ": cannot open " + path + ": no such device" + hint);
    case QSerialPort::PermissionError:
        // Qt reports a refused right and a port in use alike; the access check tells them apart.
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES)
            throw Failure(k + ": no permission to open " + path +
                          ": join the dialout group (on Debian: adduser <user> dialout), then log in again");
        throw Failure(k + ": " + path + " is in use by another program");
    default:
        throw Failure(k + ": cannot open " + path + ": " + reason.toLocal8Bit().toStdString() + hint);
    }
}

void QtSerialPort::closePort()
{
    if (!open_)
        return;
    open_ = false;
    // Unsent characters go with the port; the notifier must not outlive the descriptor it watches.
    writable_.setSocket(-1);
    watch_.reset();
    outBuffer_.clear();
    deferredFailure_.clear();
    serial_.close();
    trace("port-close", openPath_);
    // Closing drops what the port had buffered.
    buffer_.clear();
    chunks_.clear();
    consumedTotal_ = receivedTotal_;
}

void QtSerialPort::setInputLen(int count)
{
    if (count < 0 || count > MaxInputLen)
        throw Failure("Invalid InputLen " + std::to_string(count));
    inputLen_ = count;
}

void QtSerialPort::requireOpen() const
{
    if (!open_)
        throw Failure(NotOpen);
}

std::string QtSerialPort::input()
{
    requireOpen();
    const size_t n = inputLen_ == 0 ? buffer_.size() : std::min<size_t>(inputLen_, buffer_.size());
    std::string taken = buffer_.substr(0, n);
    buffer_.erase(0, n);
    if (n > 0) {
        consumedTotal_ += n;
        while (chunks_.front().end < consumedTotal_)
            chunks_.pop_front();
        // The front chunk now holds the last character taken.
        const Chunk& holder = chunks_.front();
        lastArrival_ = arrivalOfLastTaken(holder.arrival, holder.end - consumedTotal_);
    }
    return taken;
}

int QtSerialPort::inBufferCount()
{
    requireOpen();
    return static_cast<int>(buffer_.size());
}

void QtSerialPort::output(const std::string& text)
{
    requireOpen();
    if (!deferredFailure_.empty())
        throw Failure(std::exchange(deferredFailure_, {}));
    if (text.empty())
        return;
    // Room the device made since the notifier last ran counts before the buffer is called full.
    if (const int error = writeQueued())
        throw Failure(writeFailure(error));
    if (text.size() > OutputBufferSize - outBuffer_.size())
        throw Failure(key() + ": the output buffer is full; the command was not sent");
    outBuffer_ += text;
    // As much as the device takes now, so that a failure is known at this call when it can be.
    if (const int error = writeQueued())
        throw Failure(writeFailure(error));
}

int QtSerialPort::writeQueued()
{
    while (!outBuffer_.empty()) {
        const ssize_t written = ::write(serial_.handle(), outBuffer_.data(), outBuffer_.size());
        if (written > 0) {
            outBuffer_.erase(0, written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        const int error = errno;
        outBuffer_.clear();
        writable_.setEnabled(false);
        return error;
    }
    // What the device could not take yet waits for it to make room.
    writable_.setEnabled(!outBuffer_.empty());
    return 0;
}

std::string QtSerialPort::writeFailure(int error) const
{
    return key() + ": cannot write to " + openPath_ + ": " + std::strerror(error);
}

void QtSerialPort::handleWritable()
{
    if (const int error = writeQueued())
        deferredFailure_ = writeFailure(error);
}

void QtSerialPort::handleReadyRead()
{
    // The PC's clock is set as of a character's arrival: nothing comes before these two.
    const MonoTime read = MonoClock::now();
    const std::vector<ArrivalWatch::Stamp> stamps = watch_ ? watch_->take() : std::vector<ArrivalWatch::Stamp>{};
    // Qt signals only new bytes, so everything is taken into our own buffer at once.
    const QByteArray data = serial_.readAll();
    if (!open_ || data.isEmpty())
        return;
    // A full buffer overruns: later characters are lost, as in a hardware receive buffer.
    const size_t kept = std::min<size_t>(data.size(), ReceiveBufferSize - buffer_.size());
    buffer_.append(data.constData(), kept);
    // The characters the watch saw arrive carry its stamps; any that came after the last, the time of this read.
    size_t stamped = 0;
    for (const ArrivalWatch::Stamp& stamp : stamps) {
        const size_t upTo = std::min(stamp.count, kept);
        if (upTo > stamped) {
            chunks_.push_back(Chunk{receivedTotal_ + upTo, std::min(stamp.at, read)});
            stamped = upTo;
        }
    }
    if (kept > stamped)
        chunks_.push_back(Chunk{receivedTotal_ + kept, read});
    receivedTotal_ += kept;
    scheduleNotification();
}

void QtSerialPort::handleError(QSerialPort::SerialPortError error)
{
    if (!open_)
        return;
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::UnsupportedOperationError:
    case QSerialPort::TimeoutError:
        return;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
        // The device is gone or the far end hung up. Qt repeats this on every pass of the loop while the port
        // stays open, so it is closed here; the watchdog reopens it.
        closePort();
        scheduleNotification();
        return;
    default:
        scheduleNotification();
        return;
    }
}

void QtSerialPort::scheduleNotification()
{
    if (notificationPending_)
        return;
    notificationPending_ = true;
    QMetaObject::invokeMethod(this, &QtSerialPort::deliverNotification, Qt::QueuedConnection);
}

void QtSerialPort::deliverNotification()
{
    notificationPending_ = false;
    const uint64_t consumedBefore = consumedTotal_;
    raiseOnComm();
    // Again while the handler keeps taking characters; one that took none waits for the next arrival.
    if (open_ && consumedTotal_ != consumedBefore && !buffer_.empty())
        scheduleNotification();
}

} // namespace kr572
