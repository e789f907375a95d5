#pragma once

#include "link/SerialPort.h"
#include "link/qt/ArrivalWatch.h"

#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr572 {

// MSComm1 over QSerialPort: 9600 8N1, no flow control, DTR and RTS raised while open, a receive buffer of
// 1024 characters, a transmit buffer of 512, and OnComm raised (queued) on the event thread.
class QtSerialPort : public QObject, public SerialPort {
    Q_OBJECT

public:
    static constexpr int ReceiveBufferSize = 1024;
    static constexpr int OutputBufferSize = 512;

    // devicePath maps a port number (1 to 9) to the device it opens.
    explicit QtSerialPort(std::function<std::string(int port)> devicePath, QObject* parent = nullptr);
    ~QtSerialPort() override;

    void setCommPort(int port) override;
    int commPort() const override { return commPort_; }
    bool portOpen() override { return open_; }
    void setPortOpen(bool open) override;
    void setInputLen(int count) override;
    std::string input() override;
    int inBufferCount() override;
    void output(const std::string& text) override;
    std::optional<MonoTime> lastInputArrival() const override { return lastArrival_; }

private:
    struct Chunk {
        uint64_t end; // characters received up to and including this chunk, since the object was made
        MonoTime arrival;
    };

    void openPort();
    void closePort();
    void handleReadyRead();
    void handleWritable();
    int writeQueued();
    std::string writeFailure(int error) const;
    void handleError(QSerialPort::SerialPortError error);
    void scheduleNotification();
    void deliverNotification();
    void requireOpen() const;
    std::string key() const;
    [[noreturn]] void failOpen(const std::string& path, QSerialPort::SerialPortError error, const QString& reason);

    std::function<std::string(int)> devicePath_;
    QSerialPort serial_;
    std::string openPath_;
    int commPort_ = 1;
    bool open_ = false;
    int inputLen_ = 0;
    std::string buffer_;
    std::deque<Chunk> chunks_;
    uint64_t receivedTotal_ = 0; // characters kept in buffer_, ever
    uint64_t consumedTotal_ = 0; // characters taken out of buffer_ by input() or dropped by a close, ever
    std::optional<MonoTime> lastArrival_;
    bool notificationPending_ = false;
    std::string outBuffer_; // accepted by output() but not yet taken by the device
    std::string deferredFailure_; // a write error met by the notifier, told at the next output()
    QSocketNotifier writable_{QSocketNotifier::Write};
    std::unique_ptr<ArrivalWatch> watch_; // while open; without it arrivals are stamped as they are read
};

} // namespace kr572
