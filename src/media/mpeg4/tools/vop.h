// The header of a video object plane and the syntax around its macroblocks, which decoder and encoder share
// (ISO/IEC 14496-2 6.2.5).
#pragma once

#include "media/core/media_data.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/video/mpeg4/quantisation.h"
#include "primitives/video/mpeg4/warping.h"

namespace kvx::mpeg4 {

struct VopHeader : VopHeaderStart {
    /// Zeros and a one.
    int resync_marker_length() const;
    /// What ends the first partition of a video packet.
    Codeword partition_marker() const {
        return coding_type == VopCodingType::kI ? Codeword{0x6B001, 19} : Codeword{0x1F001, 17};
    }
    const Scan& plain_scan() const { return alternate_vertical_scan_flag ? kAlternateVerticalScan : kZigzagScan; }

    SpriteTrajectory trajectory{};
    int brightness_change_factor = 0;
    int vop_quant = 1;
    int vop_fcode_forward = 1;
    int vop_fcode_backward = 1;
};

/// `bits` stands behind the start code. Refuses a type that the layer can't have.
std::optional<VopHeader> parse_vop_header(BitReader& bits, const VideoObjectLayer& layer);
bool parse_sprite_trajectory(BitReader& bits, int warping_points, SpriteTrajectory& trajectory);

/// With its start code.
void write_vop_header(const VopHeader& vop, const VideoObjectLayer& layer, BitWriter& bits);

/// A zero, and ones up to the next byte boundary.
constexpr Codeword stuffing_at(size_t bit_position) {
    const auto length = static_cast<uint8_t>(8 - bit_position % 8);
    return {(1u << (length - 1)) - 1, length};
}

inline void write_stuffing(BitWriter& bits) {
    bits.write_code(stuffing_at(bits.position()));
}

inline int macroblock_number_bits(int macroblock_count) {
    return std::max<int>(1, std::bit_width(static_cast<unsigned>(macroblock_count - 1)));
}

struct Quantisers {
    explicit Quantisers(const VideoObjectLayer& layer);

    Mpeg4QuantSpec intra;
    Mpeg4QuantSpec inter;
};

WarpParameters warp_parameters(const VideoObjectLayer& layer, const VopHeader& vop);

}  // namespace kvx::mpeg4
