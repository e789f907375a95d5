#include "sync/chrony/ChronyTarget.h"

namespace kr572::chrony {

ChronyTarget::ChronyTarget(std::unique_ptr<SampleSink> sink, std::chrono::nanoseconds offset)
    : sink_(std::move(sink)), offset_(offset)
{
}

SyncOutcome ChronyTarget::apply(const RecordMoment& moment)
{
    // As with a step, a record of 00:00:00 gives no time of day.
    if (moment.timeString == "00:00:00")
        return {};
    sink_->send(makeSockSample(moment.timeString, moment.dateString, moment.arrival, offset_));
    return SyncOutcome{true, std::nullopt};
}

} // namespace kr572::chrony
