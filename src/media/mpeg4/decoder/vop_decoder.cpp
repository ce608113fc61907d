#include "media/mpeg4/decoder/vop_decoder.h"

namespace kvx::mpeg4 {

using namespace h26x;

VopDecoder::VopDecoder(const VideoObjectLayer& layer, const VopHeader& vop, const VopReferences& references,
                       Picture& picture, BlockEdgeStore& edges)
    : layer_(layer),
      vop_(vop),
      picture_(picture),
      predictor_(layer, vop, references),
      parser_(layer, vop, predictor_, picture.motion, edges),
      coverage_(picture),
      resync_marker_length_(vop.resync_marker_length()) {}

void VopDecoder::decode(BitReader& bits) {
    const bool is_b_vop = vop_.coding_type == VopCodingType::kB;
    // Packets may lead back, and skipping costs no bits: a hostile VOP could go over its picture without end.
    for (int allowance = 4 * picture_.motion.count(); allowance > 0;) {
        const size_t packet_start = bits.position();
        const int first_macroblock = picture_.motion.index_of(next_);
        const bool is_sound = is_b_vop                  ? decode_b_packet(bits)
                              : layer_.data_partitioned ? decode_partitioned_packet(bits)
                                                        : decode_combined_packet(bits);
        if (is_sound && is_complete()) break;
        allowance -= picture_.motion.index_of(next_) - first_macroblock;
        if (!is_sound) {
            picture_.damaged = true;
            // The damage may have swallowed the next marker.
            bits.seek(packet_start);
        }
        if (is_sound && layer_.resync_marker_disable) {
            parser_.start_packet(picture_.motion.index_of(next_), parser_.quant());
        } else if (!start_next_packet(bits)) {
            break;
        }
    }
    reconstruct_pending();
    if (is_b_vop) {
        coverage_.for_each_missing([&](MacroblockPosition at) {
            predictor_.past().copy(at, picture_.macroblock(at));
            picture_.damaged |= !predictor_.is_skipped(at);
        });
    } else {
        coverage_.conceal_missing(predictor_.past());
    }
}

inline bool VopDecoder::at_resync_marker(const BitReader& bits) const {
    if (layer_.resync_marker_disable) return false;
    const Codeword stuffing = stuffing_at(bits.position());
    return bits.peek(stuffing.length + resync_marker_length_) == (stuffing.code << resync_marker_length_ | 1);
}

bool VopDecoder::start_next_packet(BitReader& bits) {
    if (layer_.resync_marker_disable) return false;
    for (bits.align(); bits.bits_left() > resync_marker_length_; bits.skip(8)) {
        BitReader header = bits;
        if (header.read(resync_marker_length_) != 1 || !parse_packet_header(header)) continue;
        bits = header;
        return true;
    }
    return false;
}

// video_packet_header(). Its extension only repeats the VOP header.
bool VopDecoder::parse_packet_header(BitReader& bits) {
    const int macroblock_number = bits.read(macroblock_number_bits(picture_.motion.count()));
    const int quant_scale = bits.read(layer_.quant_precision);
    if (macroblock_number >= picture_.motion.count() || quant_scale == 0) return false;
    if (bits.read_flag()) {
        while (bits.read_flag()) continue;                            // modulo_time_base
        bits.skip(1 + layer_.vop_time_increment_bits() + 1 + 2 + 3);  // up to intra_dc_vlc_thr
        SpriteTrajectory repeated;
        if (vop_.coding_type == VopCodingType::kS)
            parse_sprite_trajectory(bits, layer_.sprite.no_of_warping_points, repeated);
        if (vop_.coding_type != VopCodingType::kI) bits.skip(vop_.coding_type == VopCodingType::kB ? 6 : 3);
    }
    if (layer_.newpred_enable) skip_vop_ids(bits, layer_);
    next_ = picture_.motion.position_of(macroblock_number);
    parser_.start_packet(macroblock_number, quant_scale);
    return true;
}

bool VopDecoder::decode_combined_packet(BitReader& bits) {
    do {
        MacroblockHeader header = {.at = next_};
        if (!parser_.parse_type(bits, header)) return false;
        if (header.mcbpc.type == MacroblockType::kStuffing) continue;
        if (!parser_.parse_combined(bits, header) || !decode_texture(bits, header)) return false;
        next_ = picture_.motion.next(next_);
    } while (!is_complete() && !at_resync_marker(bits));
    return true;
}

// data_partitioned_motion_shape_texture()
bool VopDecoder::decode_partitioned_packet(BitReader& bits) {
    const Codeword marker = vop_.partition_marker();
    const Codeword stuffing = {1, static_cast<uint8_t>(vop_.coding_type == VopCodingType::kI ? 9 : 10)};
    partition_.clear();
    while (bits.peek(marker.length) != marker.code) {
        if (bits.peek(stuffing.length) == stuffing.code) {
            bits.skip(stuffing.length);
            continue;
        }
        MacroblockHeader& header = partition_.emplace_back(MacroblockHeader{.at = next_});
        if (is_complete() || !parser_.parse_type(bits, header) || !parser_.parse_first_partition(bits, header))
            return false;
        next_ = picture_.motion.next(next_);
    }
    bits.skip(marker.length);
    for (MacroblockHeader& header : partition_)
        if (!parser_.parse_second_partition(bits, header)) return false;
    return std::ranges::all_of(partition_,
                               [&](const MacroblockHeader& header) { return decode_texture(bits, header); });
}

/// Skipped macroblocks are left missing, which makes them copies in the end.
bool VopDecoder::decode_b_packet(BitReader& bits) {
    MacroblockCoefficients& blocks = macroblocks_[0].blocks;
    for (; !is_complete(); next_ = picture_.motion.next(next_)) {
        if (next_.column == 0) parser_.reset_b_predictors();
        if (predictor_.is_skipped(next_)) continue;
        if (at_resync_marker(bits)) break;
        BMacroblock macroblock = {.header = {.at = next_}};
        if (!parser_.parse_b(bits, macroblock) || !parser_.parse_blocks(bits, macroblock.header, blocks)) return false;
        const MacroblockView target = picture_.macroblock(next_);
        predictor_.predict(next_, macroblock.mode, macroblock.motion, target);
        add_residual(blocks, macroblock.header.pattern, target, macroblock.header.field_dct);
        coverage_.mark(next_);
    }
    return true;
}

inline bool VopDecoder::decode_texture(BitReader& bits, const MacroblockHeader& header) {
    Macroblock& macroblock = macroblocks_[pending_ == &macroblocks_[0]];
    if (!header.not_coded && !parser_.parse_blocks(bits, header, macroblock.blocks)) return false;
    macroblock.header = header;
    reconstruct_pending();
    if (layer_.obmc_disable) {
        reconstruct(macroblock);
    } else {
        pending_ = &macroblock;
    }
    return true;
}

void VopDecoder::reconstruct_pending() {
    if (pending_) reconstruct(*pending_);
    pending_ = nullptr;
}

void VopDecoder::reconstruct(Macroblock& macroblock) {
    auto& [header, blocks] = macroblock;
    const MacroblockView target = picture_.macroblock(header.at);
    if (header.mcbpc.is_intra()) {
        for (int block = 0; block < kBlockCount; ++block)
            put_block(blocks[block], target.block(block, header.field_dct));
    } else {
        predictor_.predict(header.at, picture_.motion, target);
        add_residual(blocks, header.pattern, target, header.field_dct);
    }
    coverage_.mark(header.at);
}

}  // namespace kvx::mpeg4
