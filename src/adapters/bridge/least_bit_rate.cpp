#include "adapters/bridge/least_bit_rate.h"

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

}  // namespace kovix::codecs
