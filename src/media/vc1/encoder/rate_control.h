// Chooses each picture's quantiser so that the stream keeps to its bit rate.
#pragma once

#include <array>

#include "media/vc1/syntax/picture_header.h"

namespace kvx::vc1 {

/// A picture's bits times its step is taken to be the same as for the last pictures of its type. The steps are those
/// at which one group of pictures would then use its share of the rate, and what was saved or overspent so far.
class RateControl {
public:
    RateControl(const Sequence& sequence, int gop_length, int b_count);

    /// The double quantiser, for an I, P or B picture.
    int choose_step(PictureType type) const;
    void commit(PictureType type, int step, size_t bytes);

private:
    struct Kind {
        double count;  ///< In a group.
        double relative_step;
        double complexity;
        bool is_measured = false;
    };

    double picture_bits_;
    double group_bits_;
    double saved_bits_ = 0;
    std::array<Kind, 3> kinds_;  ///< By `PictureType`.
};

}  // namespace kvx::vc1
