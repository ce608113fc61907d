/*
 * Finds planes in a byte stream by their start codes, and reads a plane's header up to the sprite
 * trajectory or the quantiser. `find_vop` gives the offset that `is_b_vop_at` takes.
 * `parse_vop_header_start` depends on the layer for the width of the time increment and for which
 * optional fields are present, so a layer that doesn't belong to the plane shifts all that is read
 * behind them.
 */
#include "media/mpeg4/headers/vop_header.h"

#include <algorithm>

#include "media/mpeg4/headers/start_codes.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::mpeg4 {
namespace {

int complexity_estimation_size(const VideoObjectLayer& layer, VopCodingType type) {
    const ComplexityEstimationSizes& sizes = layer.complexity_estimation;
    switch (type) {
        case VopCodingType::kI: return sizes.intra;
        case VopCodingType::kP: return sizes.predicted;
        case VopCodingType::kB: return sizes.bidirectional;
        case VopCodingType::kS: break;
    }
    // An S-VOP has such a header only with a static sprite; with GMC nothing is skipped.
    return layer.sprite.mode == SpriteMode::kStatic ? sizes.static_sprite : 0;
}

}  // namespace

size_t find_code(ByteSpan bytes, size_t from, bool (*wanted)(uint8_t code)) {
    // A refused code is passed by one byte, and one with no byte behind it ends the search.
    for (size_t at = from; (at = find_start_code(bytes, at)) + kStartCodeSize < bytes.size(); ++at)
        if (wanted(bytes[at + kStartCodePrefixSize])) return at;
    return bytes.size();
}

size_t find_vop(ByteSpan bytes, size_t from) {
    return find_code(bytes, from, [](uint8_t code) { return code == start_code::kVop; });
}

bool is_b_vop_at(ByteSpan bytes, size_t at) {
    // The type is the top two bits, so 0x80 to 0xBF are B-VOPs.
    return at + kStartCodeSize < bytes.size() && vop_coding_type(bytes[at + kStartCodeSize]) == VopCodingType::kB;
}

bool skip_vop_ids(BitReader& bits, const VideoObjectLayer& layer) {
    // An increment of 5 bits gives ids of 8; from 12 bits on they stay at 15.
    const int width = std::min(layer.vop_time_increment_bits() + 3, 15);
    bits.skip(width);
    if (bits.read_flag()) bits.skip(width);
    return bits.read_flag();
}

std::optional<VopHeaderStart> parse_vop_header_start(BitReader& bits, const VideoObjectLayer& layer) {
    using enum VopCodingType;
    VopHeaderStart vop;
    vop.coding_type = static_cast<VopCodingType>(bits.read(2));
    while (bits.read_flag()) ++vop.modulo_time_base;
    if (!bits.read_flag()) return std::nullopt;
    vop.vop_time_increment = bits.read(layer.vop_time_increment_bits());
    if (!bits.read_flag()) return std::nullopt;
    vop.vop_coded = bits.read_flag();
    if (!vop.vop_coded) return vop;

    if (layer.newpred_enable && !skip_vop_ids(bits, layer)) return std::nullopt;
    if (vop.coding_type == kP || (vop.coding_type == kS && layer.sprite.mode == SpriteMode::kGmc))
        vop.vop_rounding_type = bits.read_flag();
    if (layer.reduced_resolution_vop_enable && vop.coding_type <= kP) vop.vop_reduced_resolution = bits.read_flag();
    bits.skip(complexity_estimation_size(layer, vop.coding_type));
    vop.intra_dc_vlc_thr = bits.read(3);
    if (layer.interlaced) {
        vop.top_field_first = bits.read_flag();
        vop.alternate_vertical_scan_flag = bits.read_flag();
    }
    // The reads above aren't checked one by one: a header that ran out of bits is refused here.
    if (bits.overrun()) return std::nullopt;
    return vop;
}

}  // namespace kvx::mpeg4
