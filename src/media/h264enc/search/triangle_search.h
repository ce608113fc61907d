// The triangle search: a triangle of three vectors walks over the reference by mirroring its worst vertex, grows while
// that pays, and shrinks around its best vertex when nothing does.
#pragma once

#include <functional>

#include "media/h264enc/search/integer_search.h"

namespace kvx::h264::enc {

/// Returns the best match found from `start`. `cost_at` is asked only about whole-sample vectors in `window`.
Match search_triangle(Match start, const SearchWindow& window, int good_enough,
                      const std::function<int(Point)>& cost_at);

}  // namespace kvx::h264::enc
