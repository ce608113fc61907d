// The side information of the two tools that predict a frame from earlier ones: the spectral predictor of the Main
// object type and long-term prediction (ISO/IEC 14496-3, 4.4.2.1).
#pragma once

#include <optional>

#include "media/audio/aac/decoder/core_format.h"
#include "media/audio/aac/long_term_prediction.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac {

/// Resets go round this many interleaved groups of lines, numbered from 1.
inline constexpr int kPredictorResetGroups = 30;

struct PredictorData {
    bool predictor_data_present = false;
    int predictor_reset_group_number = 0;
    std::array<bool, kMaxLongBands> prediction_used{};
    std::optional<LtpData> ltp;

    /// Reads the end of a long window's ics_info(). False for an object type without prediction.
    bool parse(BitReader& bits, const CoreFormat& format, int max_sfb);

    /// The second channel of a common window shares the first one's data, but for long-term prediction.
    void parse_second_channel(BitReader& bits, const CoreFormat& format, int max_sfb, const PredictorData& first);
};

/// ltp_data_present, then ltp_data() for the windows of `ics`.
std::optional<LtpData> aac_parse_ltp_data(BitReader& bits, const IcsInfo& ics);

}  // namespace kvx::aac
