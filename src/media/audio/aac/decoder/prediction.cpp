/*
 * Reads which bands of a frame are predicted, with what lag and coefficient, and stores the values
 * without applying them. The object type picks the branch: long-term prediction fills `ltp`, while
 * the others that get past the presence flag read a reset group and band flags. In a common window
 * the first channel must be parsed before the second, which starts from a copy of its result.
 */
#include "media/audio/aac/decoder/prediction.h"

#include <algorithm>

namespace kvx::aac {
namespace {

constexpr int kLtpShortLagBits = 4;

std::optional<LtpData> aac_parse_ltp_data(BitReader& bits, int max_sfb) {
    const bool ltp_data_present = bits.read_flag();
    if (!ltp_data_present) return std::nullopt;
    LtpData data;
    data.ltp_lag = bits.read(kLtpLagBits);
    data.ltp_coef = bits.read(kLtpCoefBits);
    for (int sfb = 0; sfb < std::min(max_sfb, kMaxLtpBands); ++sfb) data.ltp_long_used[sfb] = bits.read_flag();
    return data;
}

}  // namespace

std::optional<LtpData> aac_parse_ltp_data(BitReader& bits, const IcsInfo& ics) {
    if (!ics.eight_short()) return aac_parse_ltp_data(bits, ics.max_sfb);
    if (!bits.read_flag()) return std::nullopt;  // ltp_data_present
    LtpData data;
    data.ltp_lag = bits.read(kLtpLagBits);
    data.ltp_coef = bits.read(kLtpCoefBits);
    for (int window = 0; window < kShortWindows; ++window) {
        data.ltp_short_used[window] = bits.read_flag();
        // The second flag says whether a lag follows; a used window without one keeps the value
        // that LtpData starts with.
        if (data.ltp_short_used[window] && bits.read_flag()) data.ltp_short_lag[window] = bits.read(kLtpShortLagBits);
    }
    return data;
}

bool PredictorData::parse(BitReader& bits, const CoreFormat& format, int max_sfb) {
    if (format.object_type == AudioObjectType::kBsac) return true;  // its general header has no such bit
    predictor_data_present = bits.read_flag();
    if (!predictor_data_present) return true;
    if (format.object_type == AudioObjectType::kLongTermPrediction) {
        ltp = aac_parse_ltp_data(bits, max_sfb);
        return true;
    }
    if (bits.read_flag()) predictor_reset_group_number = bits.read(5);
    // The lesser limit sets how many flags are read: max_sfb 45 and pred_sfb_max 40 give 40.
    // Another count would shift everything parsed behind them.
    for (int sfb = 0; sfb < std::min(max_sfb, format.bands.pred_sfb_max); ++sfb)
        prediction_used[sfb] = bits.read_flag();
    // An object type with neither tool fails only here, with its presence flag set and the bits
    // already read.
    return format.object_type == AudioObjectType::kMain;
}

void PredictorData::parse_second_channel(BitReader& bits, const CoreFormat& format, int max_sfb,
                                         const PredictorData& first) {
    *this = first;
    // Replaces the copied lag and coefficient, leaving `ltp` empty where the second channel's own
    // flag is clear.
    if (predictor_data_present && format.object_type == AudioObjectType::kLongTermPrediction)
        ltp = aac_parse_ltp_data(bits, max_sfb);
}

}  // namespace kvx::aac
