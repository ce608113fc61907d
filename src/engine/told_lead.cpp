/*
 * Queues decoded samples in order and lets one go once it ends before the lead-out, measured back
 * from the latest end seen, or once the stream has ended.
 */
#include "engine/told_lead.h"

#include <algorithm>
#include <utility>

#include "api/media_sample.h"
#include "engine/stream_clock.h"

namespace kovix::corvana {

using namespace codecs;

void ToldLead::hold(Ref<MediaSample> sample) {
    if (sample->startTime() >= 0 && !first_start_) first_start_ = sample->startTime();
    latest_end_ = std::max({latest_end_, sample->startTime(), sample->endTime()});
    held_.push_back(std::move(sample));
}

Ref<MediaSample> ToldLead::takeNext(bool ended) {
    ended_ = ended_ || ended;
    if (held_.empty()) return nullptr;
    if (!holds_) {
        // Settled once: from then on `holds_` keeps its value.
        if (latest_end_ - first_start_.value_or(latest_end_) > lead_in_ + lead_out_ + kTimeTolerance)
            holds_ = true;
        else if (ended_)
            holds_ = false;
        else
            return nullptr;
    }
    // With sound up to 10 s and a lead-out of 0.5 s, a sample ending at 9.4 goes on, and one
    // ending at 9.6 waits.
    if (!ended_ && std::max(held_.front()->endTime(), held_.front()->startTime()) > latest_end_ - lead_out_)
        return nullptr;
    Ref<MediaSample> next = std::move(held_.front());
    held_.pop_front();
    return next;
}

std::optional<double> ToldLead::presentedEnd() const {
    if (!ended_ || !holds() || lead_out_ <= 0) return std::nullopt;
    return latest_end_ - lead_out_;
}

}  // namespace kovix::corvana
