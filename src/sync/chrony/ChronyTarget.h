#pragma once

#include "sync/SyncTarget.h"
#include "sync/chrony/SampleSink.h"

#include <memory>

namespace kr572::chrony {

// Hands each record's moment to chronyd as a sample of its SOCK reference clock; chronyd disciplines the clock.
class ChronyTarget : public SyncTarget {
public:
    ChronyTarget(std::unique_ptr<SampleSink> sink, std::chrono::nanoseconds offset);

    SyncOutcome apply(const RecordMoment& moment) override;
    Wording wording() const override { return {"Sample last sent to chronyd", "Sample not sent to chronyd"}; }

private:
    std::unique_ptr<SampleSink> sink_;
    std::chrono::nanoseconds offset_;
};

} // namespace kr572::chrony
