// Supplemental enhancement information (Annex D), as far as it bears on decoding or reaches the caller.
#pragma once

#include <optional>
#include <vector>

#include "media/h264/sps.h"

namespace kvx::h264 {

/// The latest message of each kind.
struct SeiMessages {
    std::optional<int> pic_struct;   ///< Of picture timing.
    std::vector<uint8_t> user_data;  ///< Registered by ITU-T T.35, without the country code.
    bool recovery_point = false;
    /// Of the recovery point: the frames in output order from this picture to the first that decoding from here
    /// gets right (D.2.8).
    uint32_t recovery_frame_cnt = 0;

    /// Takes the messages of a whole NAL unit, up to the first broken one.
    void parse(ByteSpan unit, const Sps& sps);
};

/// Where the broken_link_flag of the recovery point stands in the RBSP of an SEI unit (D.1.8), in bits; nothing where
/// the unit holds no recovery point.
std::optional<size_t> broken_link_flag_position(ByteSpan rbsp);

}  // namespace kvx::h264
