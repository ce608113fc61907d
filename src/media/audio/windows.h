// The two window families of the MDCT codecs. Both are symmetric, so only the rising half is made.
#pragma once

#include <span>

namespace kvx {

/// The rising half of the sine window of length 2 * half.size().
void make_sine_window(std::span<float> half);

/// The rising half of the Kaiser-Bessel-derived window of length 2 * half.size().
void make_kbd_window(std::span<float> half, double alpha);

}  // namespace kvx
