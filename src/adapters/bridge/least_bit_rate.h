// The words with which an encoder refuses a bit rate below the least that it can keep to, the same for every coding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kovix::codecs {

/// "`coding` has no bit rate of `asked` bit/s for `stream`: `least_of` take `least` bit/s."
std::string below_least_bit_rate(std::string_view coding, int64_t asked, std::string_view stream,
                                 std::string_view least_of, int64_t least);

}  // namespace kovix::codecs
