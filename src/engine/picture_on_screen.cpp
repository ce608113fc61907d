#include "engine/picture_on_screen.h"

#include <algorithm>
#include <utility>

#include "api/media_sample.h"
#include "engine/stream_clock.h"

namespace kovix::corvana {

using namespace codecs;

void PictureOnScreen::Showing::stamp(MediaSample& sample) const {
    copy_properties(*picture, sample);
    sample.setStartTime(start);
    sample.setEndTime(end);
}

void PictureOnScreen::keep(Ref<MediaSample> picture, double from, double shift) {
    start_ = picture->startTime() - shift;
    from_ = std::max(from, presented_from_);
    picture_ = std::move(picture);
}

std::optional<PictureOnScreen::Showing> PictureOnScreen::showBefore(double first, double frame_rate, bool sought) {
    if (!picture_) return std::nullopt;
    // At a seek, the kept one is on screen until the first picture from the start on begins. At the start of a track,
    // a picture comes after it within a period, as at any ordinary rate, or half a second at the least: as players
    // show such a track, it is the first.
    if (sought ? first <= from_ + kTimeTolerance : !comes_late_after_start(first, from_, frame_rate)) {
        picture_ = nullptr;
        return std::nullopt;
    }
    past_start_ = true;
    return Showing{std::move(picture_), from_, first};
}

bool PictureOnScreen::handOnFirst(MediaSample& sample) {
    if (!first_) return false;
    sample.setBuffer(first_->buffer());
    copy_properties(*first_, sample);
    first_ = nullptr;
    return true;
}

std::optional<PictureOnScreen::Showing> PictureOnScreen::showToTheEnd(std::optional<double> until, double period) {
    if (shows_again_) {
        const double start = shown_from_ + period;
        if (start > end_ - kTimeTolerance) {
            shows_again_ = false;
            picture_ = nullptr;
            return std::nullopt;
        }
        shown_from_ = start;
        return Showing{picture_, start, std::min(start + period, end_), true};
    }
    if (!picture_) return std::nullopt;
    past_start_ = true;
    end_ = until.value_or(start_ + period);
    // The pictures ended before the start.
    if (end_ < from_ + kTimeTolerance) end_ = input_end_ > from_ + kTimeTolerance ? *input_end_ : from_ + period;
    if (from_ > end_ - kTimeTolerance) {
        picture_ = nullptr;
        return std::nullopt;
    }
    shown_from_ = from_;
    shows_again_ = period > 0 && end_ - from_ > period + kTimeTolerance;
    if (!shows_again_) return Showing{std::move(picture_), from_, end_};
    return Showing{picture_, from_, from_ + period, true};
}

}  // namespace kovix::corvana
