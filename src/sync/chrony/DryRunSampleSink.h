#pragma once

#include "sync/chrony/SampleSink.h"

#include <ostream>
#include <string>

namespace kr572::chrony {

// Writes each sample down, one line each, instead of sending it.
class DryRunSampleSink : public SampleSink {
public:
    DryRunSampleSink(std::string socketPath, std::ostream& out);
    void send(const SockSample& sample) override;

private:
    std::string socketPath_;
    std::ostream& out_;
};

} // namespace kr572::chrony
