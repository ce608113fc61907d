#include "media/mpeg2/decoder/frame_skipper.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace kvx::mpeg2 {

FrameSkipper::Verdict FrameSkipper::judge(PictureCodingType type) {
    const bool is_intra = type == PictureCodingType::kI || type == PictureCodingType::kD;
    if (references_ == 0 && !is_intra) return Verdict::kUndecodable;
    if (type != PictureCodingType::kB) {
        last_skipped_ = false;
        if (references_ == 0) lower_level();
        references_ = std::min(references_ + 1, 2);
        return !is_intra && skip_p_pictures_ ? skip() : Verdict::kDecode;
    }
    if (references_ < 2) {
        if (!leading_b_is_decodable_) return Verdict::kUndecodable;
        lower_level();
        return Verdict::kDecode;
    }
    return skip_b_pictures_ || (level_ > 0 && !std::exchange(last_skipped_, false)) ? skip() : Verdict::kDecode;
}

void FrameSkipper::skip_types(bool p_pictures, bool b_pictures) {
    skip_p_pictures_ = p_pictures;
    skip_b_pictures_ = b_pictures;
}

void FrameSkipper::change_level(int step) {
    constexpr int kLeastWholeStep = 4;
    if (step < 0 && step > -kLeastWholeStep) step = -1;
    level_ = static_cast<int>(std::clamp<int64_t>(int64_t{level_} + step, 0, INT_MAX));
}

FrameSkipper::Verdict FrameSkipper::skip() {
    lower_level();
    ++skipped_count_;
    last_skipped_ = true;
    return Verdict::kSkip;
}

void FrameSkipper::lower_level() {
    level_ = std::max(level_ - 1, 0);
}

}  // namespace kvx::mpeg2
