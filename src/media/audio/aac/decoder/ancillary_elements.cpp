/*
 * Steps over data stream and fill elements so that reading can go on behind them. The fill parser
 * computes the payload's end from its byte count and walks the extensions up to it. The dynamic
 * range helpers skip fields without knowing that end, so the walk itself checks whether they ran
 * past it.
 */
#include "media/audio/aac/decoder/ancillary_elements.h"

#include "media/audio/aac/headers/syntax_elements.h"

namespace kvx::aac {
namespace {

constexpr int kSbrCrcBits = 10;

bool aac_parse_excluded_channels(BitReader& bits) {
    constexpr int kMaxGroups = 4;
    for (int group = 0; group < kMaxGroups; ++group) {
        bits.skip(7);                        // exclude_mask
        if (!bits.read_flag()) return true;  // additional_excluded_chns
    }
    // A fourth group that still announces another makes the payload malformed.
    return false;
}

bool aac_parse_dynamic_range_info(BitReader& bits) {
    if (bits.read_flag()) bits.skip(8);  // pce_instance_tag
    if (bits.read_flag() && !aac_parse_excluded_channels(bits)) return false;
    size_t drc_num_bands = 1;
    if (bits.read_flag()) {
        // A coded 3 gives 4 bands: 4 + 32 bits are skipped here and 32 more for the gains below.
        drc_num_bands += bits.read(4);
        bits.skip(4 + 8 * drc_num_bands);  // drc_interpolation_scheme, drc_band_top
    }
    if (bits.read_flag()) bits.skip(8);  // prog_ref_level
    bits.skip(8 * drc_num_bands);        // dyn_rng_sgn, dyn_rng_ctl
    return true;
}

}  // namespace

void aac_parse_data_stream_element(BitReader& bits) {
    bits.skip(kElementTagBits);
    const bool data_byte_align_flag = bits.read_flag();
    const size_t count = read_escaped_count(bits, 8, 8);
    if (data_byte_align_flag) bits.align();
    bits.skip(8 * count);
}

bool aac_parse_fill_element(BitReader& bits, std::optional<sbr::Payload>& sbr_payload) {
    size_t count = bits.read(4);
    // With the escape value 15, a following byte of 3 gives 14 + 3 = 17 bytes.
    if (count == kFillCountEscape) count = kFillCountEscape - 1 + bits.read(8);

    const size_t end = bits.position() + 8 * count;
    while (bits.position() < end) {
        switch (static_cast<ExtensionType>(bits.read(kExtensionTypeBits))) {
            case ExtensionType::kDynamicRange:
                if (!aac_parse_dynamic_range_info(bits)) return false;
                break;
            case ExtensionType::kSbrDataWithCrc: bits.skip(kSbrCrcBits); [[fallthrough]];
            case ExtensionType::kSbrData: sbr_payload = {bits, end}; [[fallthrough]];
            default: bits.seek(end);
        }
    }
    // Dynamic range data that ran past the end is caught here.
    return bits.position() == end;
}

}  // namespace kvx::aac
