#include "base/seconds_text.h"

#include <cstdio>

namespace kovix {

std::string seconds_text(double seconds, SecondsDigits digits) {
    char text[64];
    std::snprintf(text, sizeof text, digits == SecondsDigits::kMilliseconds ? "%.3f s" : "%.9g s", seconds);
    return text;
}

}  // namespace kovix
