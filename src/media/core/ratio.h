// Aspect ratios.
#pragma once

namespace kvx {

/// The shape x:y of a pixel in a `width` by `height` picture that is shown at `display_width`:`display_height`, with
/// the common prime factors up to 59 taken out. True when the ratio is then known to be in lowest terms.
bool reduce_ratio_by_small_primes(int width, int height, int display_width, int display_height, int& x, int& y);

}  // namespace kvx
