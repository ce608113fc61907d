/*
 * Prints a time twice: the first `snprintf` only measures, so the string gets exactly the size the
 * second one fills.
 */
#include "base/seconds_text.h"

#include <cstdio>

namespace kovix {

std::string seconds_text(double seconds, SecondsDigits digits) {
    const char* const format = digits == SecondsDigits::kMilliseconds ? "%.3f s" : "%.9g s";
    std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, format, seconds)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, seconds);
    return text;
}

}  // namespace kovix
