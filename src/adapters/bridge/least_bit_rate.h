// The words with which an encoder refuses a bit rate below the least that it can keep to, the same for every coding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kovix::codecs {

/// "`coding` has no bit rate of `asked` bit/s for `stream`: `least_of` take `least` bit/s."
std::string below_least_bit_rate(std::string_view coding, int64_t asked, std::string_view stream,
                                 std::string_view least_of, int64_t least);

/// Of the pictures of a trial, each its bits and whether it is a key picture, the mean bits of a picture from the
/// first key picture up to the next; nothing where no second one comes within the trial.
std::optional<double> mean_bits_to_next_key(std::span<const std::pair<int64_t, bool>> pictures);

}  // namespace kovix::codecs
