/*
 * Divides both terms of the ratio by each common prime in turn, until no common factor can be
 * left.
 */
#include "media/core/ratio.h"

#include <cstdint>
#include <initializer_list>

namespace kvx {

bool reduce_ratio_by_small_primes(int width, int height, int display_width, int display_height, int& x, int& y) {
    int64_t numerator = int64_t{height} * display_width, denominator = int64_t{width} * display_height;
    bool reduced = numerator == 0 && denominator == 0;
    for (const int prime : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59}) {
        if (reduced) break;
        while (numerator % prime == 0 && denominator % prime == 0) {
            numerator /= prime;
            denominator /= prime;
        }
        // Common primes up to this one are gone, so a term no greater than it shares no factor:
        // 720 by 576 at 4:3 starts as 2304:2160, becomes 16:15 and stops at 17.
        reduced = prime >= numerator || prime >= denominator;
    }
    x = static_cast<int>(numerator);
    y = static_cast<int>(denominator);
    return reduced;
}

}  // namespace kvx
