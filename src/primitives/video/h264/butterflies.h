// The one-dimensional inverse transforms of H.264, for any type of lane: a scalar, or a vector that runs several rows
// or columns at once. Every value that is shifted has first been narrowed to the lane's type, so that scalars and
// vectors agree even where a damaged stream overflows it.
#pragma once

#include <array>

namespace kvx::h264::dsp {

/// 8.5.12.2
template <typename Lane>
[[gnu::always_inline]] inline std::array<Lane, 4> inverse_butterfly(const std::array<Lane, 4>& d) {
    const Lane e0 = d[0] + d[2];
    const Lane e1 = d[0] - d[2];
    const Lane e2 = (d[1] >> 1) - d[3];
    const Lane e3 = d[1] + (d[3] >> 1);
    return {Lane(e0 + e3), Lane(e1 + e2), Lane(e1 - e2), Lane(e0 - e3)};
}

/// 8.5.13.2. The even inputs go through the 4-point transform.
template <typename Lane>
[[gnu::always_inline]] inline std::array<Lane, 8> inverse_butterfly(const std::array<Lane, 8>& d) {
    const auto [f0, f2, f4, f6] = inverse_butterfly(std::array{d[0], d[2], d[4], d[6]});
    const Lane e1 = d[5] - d[3] - d[7] - (d[7] >> 1);
    const Lane e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const Lane e5 = d[7] - d[1] + d[5] + (d[5] >> 1);
    const Lane e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const Lane f1 = e1 + (e7 >> 2);
    const Lane f3 = e3 + (e5 >> 2);
    const Lane f5 = (e3 >> 2) - e5;
    const Lane f7 = e7 - (e1 >> 2);
    return {Lane(f0 + f7), Lane(f2 + f5), Lane(f4 + f3), Lane(f6 + f1),
            Lane(f6 - f1), Lane(f4 - f3), Lane(f2 - f5), Lane(f0 - f7)};
}

/// The Hadamard transform of DC levels (8.5.10, 8.5.11.1).
template <typename Lane>
inline std::array<Lane, 4> hadamard(const std::array<Lane, 4>& c) {
    const Lane sum01 = c[0] + c[1];
    const Lane sum23 = c[2] + c[3];
    const Lane difference01 = c[0] - c[1];
    const Lane difference23 = c[2] - c[3];
    return {sum01 + sum23, sum01 - sum23, difference01 - difference23, difference01 + difference23};
}

template <typename Lane>
inline std::array<Lane, 2> hadamard(const std::array<Lane, 2>& c) {
    return {c[0] + c[1], c[0] - c[1]};
}

}  // namespace kvx::h264::dsp
