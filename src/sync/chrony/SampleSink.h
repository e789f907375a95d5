#pragma once

#include "sync/chrony/SockSample.h"

namespace kr572::chrony {

// Where samples for chronyd go: its socket, or a dry run that writes them down.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    // Throws Failure saying why the sample did not go.
    virtual void send(const SockSample& sample) = 0;
};

} // namespace kr572::chrony
