// Times as messages give them, in seconds.
#pragma once

#include <string>

namespace kovix {

enum class SecondsDigits {
    kMilliseconds,  ///< "1.400 s", to the millisecond, as files store their times.
    kSignificant,   ///< "1.4 s", "0.0416666667 s": nine significant digits, which tell apart two times a host gave.
};

std::string seconds_text(double seconds, SecondsDigits digits);

}  // namespace kovix
