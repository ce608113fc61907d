// The header that opens a DTS core frame (ETSI TS 102 114 5.3.1), as far as it describes the frame and its sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "primitives/bitstream/byte_order.h"

namespace kvx::dts {

/// SYNC, in its 16-bit big-endian form.
inline constexpr uint32_t kSyncWord = 0x7FFE8001;
/// From SYNC up to LFF, the last field read here.
inline constexpr size_t kHeaderSize = 11;

struct CoreHeader {
    int samples = 0;        ///< Of each channel: NBLKS + 1 blocks of 32
    size_t frame_size = 0;  ///< FSIZE + 1 bytes, the header included
    int channels = 0;       ///< AMODE's and the low frequencies'; 0 for a user-defined AMODE
    int sample_rate = 0;
    int bit_rate = 0;  ///< 0 where RATE says open, variable or lossless
};

/// Refuses fewer than kHeaderSize bytes, a missing SYNC and an invalid SFREQ.
std::optional<CoreHeader> parse_core_header(ByteSpan bytes);

}  // namespace kvx::dts
