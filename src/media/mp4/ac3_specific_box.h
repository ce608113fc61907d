// The AC3SpecificBox ("dac3") of the "ac-3" sample entry (ETSI TS 102 366 F.4): what every syncframe's syncinfo and
// bsi tell, so that a reader knows the stream before its first sample.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/audio/ac3/headers/sync_frame_header.h"

namespace kvx::mp4 {

struct Ac3SpecificBox {
    int fscod = 0;
    int bsid = 0;
    int bsmod = 0;
    int acmod = 0;
    bool lfeon = false;
    int bit_rate_code = 0;  ///< frmsizecod / 2

    /// Of a stream that begins with this syncframe header.
    static Ac3SpecificBox of_frame(const ac3::SyncInfo& sync, const ac3::BitStreamInfo& bsi);

    int sample_rate() const { return ac3::kSampleRates[fscod]; }
    int bit_rate() const { return 1000 * ac3::kBitRates[bit_rate_code]; }
    int channels() const { return ac3::BitStreamInfo{.acmod = acmod, .lfeon = lfeon}.channels(); }
    uint32_t channel_mask() const { return ac3::BitStreamInfo{.acmod = acmod, .lfeon = lfeon}.channel_mask(); }
};

/// Refuses a payload that is cut short or holds reserved codes.
std::optional<Ac3SpecificBox> parse_ac3_specific_box(ByteSpan payload);
/// The box's payload, without its header.
std::vector<uint8_t> write_ac3_specific_box(const Ac3SpecificBox& box);

}  // namespace kvx::mp4
