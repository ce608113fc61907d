// How a track's pictures are turned, mirrored or moved when they are shown: the matrix of an MP4 or QuickTime track
// header (ISO/IEC 14496-12 8.3.2). A phone marks a video that it held upright this way, and leaves the
// pictures as its camera took them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kvx {

/// The values a, b, u, c, d, v, x, y, w in the order in which a file stores them: u, v and w in 2.30 fixed point, the
/// others in 16.16. A picture's point (p, q) is shown at (a p + c q + x, b p + d q + y), where w is 1 and u, v are 0.
struct DisplayMatrix {
    static constexpr int32_t kOne = 0x10000;
    static constexpr int32_t kOneOf230 = 0x40000000;

    std::array<int32_t, 9> values = {kOne, 0, 0, 0, kOne, 0, 0, 0, kOneOf230};

    /// The same for pictures of `width` x `height` made from those of `from_width` x `from_height`: the turn is
    /// kept, and the move is scaled as the shown picture is, so that it stays where it was shown.
    DisplayMatrix resized(int from_width, int from_height, int width, int height) const;

    /// Where the matrix doesn't turn a picture, though it may mirror it, and stretches it along one of its axes more
    /// than along the other: the stretch along p and along q, in 16.16. None where it stretches both alike.
    struct Stretch {
        int64_t along_p = kOne, along_q = kOne;
    };
    std::optional<Stretch> stretch() const;
    /// The same, stretching both axes as the matrix stretches q: the turn, the mirroring and the move are kept.
    DisplayMatrix unstretched() const;

    bool operator==(const DisplayMatrix&) const = default;
};

}  // namespace kvx
