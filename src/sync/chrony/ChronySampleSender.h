#pragma once

#include "sync/chrony/SampleSink.h"

#include <string>

namespace kr572::chrony {

// Sends samples to the socket that chronyd's SOCK reference clock listens on. chronyd creates the socket; the
// panel only writes to it, never waits on it: a sample that cannot go at once is lost.
class ChronySampleSender : public SampleSink {
public:
    explicit ChronySampleSender(std::string socketPath);
    ~ChronySampleSender() override;
    ChronySampleSender(const ChronySampleSender&) = delete;
    ChronySampleSender& operator=(const ChronySampleSender&) = delete;

    // Throws Failure saying why the sample did not reach the socket.
    void send(const SockSample& sample) override;

    const std::string& socketPath() const { return socketPath_; }

private:
    std::string socketPath_;
    int socket_ = -1;
};

} // namespace kr572::chrony
