#include "adapters/bridge/least_bit_rate.h"

#include <algorithm>

namespace kovix::codecs {

std::string below_least_bit_rate(std::string_view coding, int64_t asked, std::string_view stream,
                                 std::string_view least_of, int64_t least) {
    std::string text(coding);
    text += " has no bit rate of " + std::to_string(asked) + " bit/s for ";
    text += stream;
    text += ": ";
    text += least_of;
    text += " take " + std::to_string(least) + " bit/s.";
    return text;
}

std::optional<double> mean_bits_to_next_key(std::span<const std::pair<int64_t, bool>> pictures) {
    if (pictures.empty()) return std::nullopt;
    const auto next_key =
        std::find_if(pictures.begin() + 1, pictures.end(), [](const auto& picture) { return picture.second; });
    if (next_key == pictures.end()) return std::nullopt;
    double bits = 0;
    for (auto picture = pictures.begin(); picture != next_key; ++picture) bits += static_cast<double>(picture->first);
    return bits / static_cast<double>(next_key - pictures.begin());
}

}  // namespace kovix::codecs
