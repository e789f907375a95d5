#include "FakeSerialPort.h"

#include <algorithm>

namespace kr572::test {

FakeSerialPort::FakeSerialPort() = default;

void FakeSerialPort::setCommPort(int port)
{
    fail.check(Op::CommPort);
    if (isOpen)
        throw Failure("Operation valid only when the port is closed");
    if (port < 1 || port > 9)
        throw Failure("Invalid port number");
    commPort_ = port;
}

bool FakeSerialPort::portOpen()
{
    fail.check(Op::PortOpenRead);
    return isOpen;
}

void FakeSerialPort::setPortOpen(bool open)
{
    if (!open) {
        fail.check(Op::Close);
        if (isOpen)
            events.push_back("close");
        isOpen = false;
        // Closing a port drops what it had buffered.
        buffer.clear();
        chunks_.clear();
        consumedTotal_ = receivedTotal_;
        return;
    }
    fail.check(Op::Open);
    if (isOpen)
        throw Failure("Port already open");
    if (missing_.count(commPort_))
        throw Failure("Port Com" + std::to_string(commPort_) + ": does not exist");
    if (busy_.count(commPort_))
        throw Failure("Port Com" + std::to_string(commPort_) + ": is in use");
    isOpen = true;
    events.push_back("open " + std::to_string(commPort_));
}

void FakeSerialPort::setInputLen(int count)
{
    fail.check(Op::InputLen);
    inputLen = count;
}

std::string FakeSerialPort::input()
{
    fail.check(Op::Input);
    ++inputReads;
    if (!isOpen)
        throw Failure("Operation valid only when the port is open");
    const size_t n = inputLen == 0 ? buffer.size() : std::min<size_t>(inputLen, buffer.size());
    std::string taken = buffer.substr(0, n);
    buffer.erase(0, n);
    if (n > 0) {
        consumedTotal_ += n;
        while (!chunks_.empty() && chunks_.front().endOffset < consumedTotal_)
            chunks_.pop_front();
        // The last character taken lies in the first chunk whose end reaches it.
        lastArrival_.reset();
        for (const auto& chunk : chunks_) {
            if (chunk.endOffset >= consumedTotal_) {
                lastArrival_ = arrivalOfLastTaken(chunk.arrival, chunk.endOffset - consumedTotal_);
                break;
            }
        }
    }
    return taken;
}

int FakeSerialPort::inBufferCount()
{
    fail.check(Op::InBufferCount);
    if (!isOpen)
        throw Failure("Operation valid only when the port is open");
    return static_cast<int>(buffer.size());
}

void FakeSerialPort::output(const std::string& text)
{
    fail.check(Op::Output);
    if (!isOpen)
        throw Failure("port not open");
    written.push_back(text);
}

void FakeSerialPort::receive(const std::string& chars, MonoTime arrival)
{
    if (chars.empty())
        return;
    buffer += chars;
    receivedTotal_ += chars.size();
    chunks_.push_back(Chunk{receivedTotal_, arrival});
}

int FakeSerialPort::pump(int limit)
{
    int raised = 0;
    while (raised < limit) {
        const size_t before = buffer.size();
        raiseOnComm();
        ++raised;
        if (buffer.empty() || buffer.size() == before || !isOpen)
            break;
    }
    return raised;
}

void FakeSerialPort::setPortMissing(int port, bool missing)
{
    if (missing)
        missing_.insert(port);
    else
        missing_.erase(port);
}

void FakeSerialPort::makeOpenedElsewhere(int port, bool busy)
{
    if (busy)
        busy_.insert(port);
    else
        busy_.erase(port);
}

} // namespace kr572::test
