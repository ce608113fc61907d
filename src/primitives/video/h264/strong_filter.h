// The smoothing of a luma edge with bS 4 (8.7.2.4), for scalars and vectors alike.
#pragma once

#include <array>

namespace kvx::h264::dsp {

/// Returns p'0, p'1 and p'2. With p and q exchanged it serves the other side.
template <typename Lane>
inline std::array<Lane, 3> smooth_side(const Lane& p3, const Lane& p2, const Lane& p1, const Lane& p0, const Lane& q0,
                                       const Lane& q1) {
    const Lane shared = p1 + p0 + q0 + 2;
    const Lane with_p2 = shared + p2;
    const Lane outer = p3 + p2;
    return {(with_p2 + shared + q1) >> 3, with_p2 >> 2, (outer + outer + with_p2 + 2) >> 3};
}

}  // namespace kvx::h264::dsp
