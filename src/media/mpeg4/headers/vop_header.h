// The header of a video object plane, as far as containers and decoders share it (ISO/IEC 14496-2 6.2.5).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/mpeg4/headers/video_object_layer.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpeg4 {

enum class VopCodingType : uint8_t { kI, kP, kB, kS };

/// The type, from the first byte behind a VOP's start code.
constexpr VopCodingType vop_coding_type(uint8_t first_byte) {
    return static_cast<VopCodingType>(first_byte >> 6);
}

/// The offset of the first start code at or after `from` whose code `wanted` takes, with a byte behind the code, or
/// `bytes.size()`.
size_t find_code(ByteSpan bytes, size_t from, bool (*wanted)(uint8_t code));

/// The offset of the first VOP start code at or after `from` that `bytes` hold with the type behind it, or
/// `bytes.size()`.
size_t find_vop(ByteSpan bytes, size_t from = 0);

/// Whether the VOP whose start code `find_vop` gave at `at` is a B-VOP; false where it gave none.
bool is_b_vop_at(ByteSpan bytes, size_t at);

/// The fields up to the sprite trajectory. Those behind vop_coded keep their defaults when it is clear.
struct VopHeaderStart {
    VopCodingType coding_type = VopCodingType::kI;
    int modulo_time_base = 0;  ///< The number of seconds
    int vop_time_increment = 0;
    bool vop_coded = false;
    bool vop_rounding_type = false;
    bool vop_reduced_resolution = false;
    int intra_dc_vlc_thr = 0;
    bool top_field_first = false;
    bool alternate_vertical_scan_flag = false;
};

/// `bits` stands behind the start code and is left at the sprite trajectory or, without one, at vop_quant.
std::optional<VopHeaderStart> parse_vop_header_start(BitReader& bits, const VideoObjectLayer& layer);

/// Passes over vop_id and vop_id_for_prediction of a NEWPRED layer; returns the marker bit behind them.
bool skip_vop_ids(BitReader& bits, const VideoObjectLayer& layer);

}  // namespace kvx::mpeg4
