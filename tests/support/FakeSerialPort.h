#pragma once

#include "FailSwitch.h"
#include "link/SerialPort.h"

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace kr572::test {

// An in-memory serial port. Characters arrive through receive(); pump() raises OnComm the way the real layer
// does: once, and again while the handler keeps consuming and characters remain.
class FakeSerialPort : public SerialPort {
public:
    enum class Op { CommPort, PortOpenRead, Open, Close, InputLen, Input, InBufferCount, Output };

    FakeSerialPort();

    void setCommPort(int port) override;
    int commPort() const override { return commPort_; }
    bool portOpen() override;
    void setPortOpen(bool open) override;
    void setInputLen(int count) override;
    std::string input() override;
    int inBufferCount() override;
    void output(const std::string& text) override;
    std::optional<MonoTime> lastInputArrival() const override { return lastArrival_; }

    // Test side.
    void receive(const std::string& chars, MonoTime arrival = MonoClock::now());
    // Raises OnComm until a notification consumes nothing or the buffer is empty; returns how many were raised.
    int pump(int limit = 100000);
    void notify() { raiseOnComm(); }

    void setPortMissing(int port, bool missing);
    void makeOpenedElsewhere(int port, bool busy);

    FailSwitch<Op> fail;
    std::vector<std::string> written;     // each output() call
    std::vector<std::string> events;      // "open 3", "close", ...
    int inputLen = 0;
    int inputReads = 0;
    std::string buffer;
    bool isOpen = false;

private:
    struct Chunk {
        size_t endOffset; // characters received up to and including this chunk, counted from consumedTotal_ 0
        MonoTime arrival;
    };
    int commPort_ = 1;
    std::set<int> missing_;
    std::set<int> busy_;
    std::deque<Chunk> chunks_;
    size_t receivedTotal_ = 0;
    size_t consumedTotal_ = 0;
    std::optional<MonoTime> lastArrival_;
};

} // namespace kr572::test
