// Where a codec gives pictures out in another order than it takes them, each keeps the end that it came with.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include "corvana/media_sample.h"

namespace kovix::codecs {

/// The ends of the pictures that a codec has taken and not yet given out, found again by their starts. A picture's
/// end is what tells how long the last one lasts, after steps that needn't tell it: a slideshow's, or one that a seek
/// starts within.
class PictureEnds {
public:
    /// Notes the end of a picture given to the codec, where it has one.
    void note(const MediaSample& picture);
    /// Gives a picture of the codec's that has no end of its own the end of the one that came with its start.
    void restore(MediaSample& picture);
    void clear() { ends_.clear(); }

private:
    /// More than any codec holds back: a picture that it drops leaves its entry behind.
    static constexpr size_t kMostHeld = 64;
    std::deque<std::pair<double, double>> ends_;
};

}  // namespace kovix::codecs
