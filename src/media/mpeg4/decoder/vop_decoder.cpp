#include "media/mpeg4/decoder/vop_decoder.h"

#include <cstring>

#include "primitives/video/prediction/picture_edges.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;

/// Repeats the edge samples of the macroblock rows from `first` up to `end` into the borders beside them, and above
/// them and below them where they are the first and the last.
void extend_rows(PaddedPicture& samples, int first, int end, bool is_last) {
    const PictureGeometry& geometry = samples.geometry();
    for (int index = 0; index < PaddedPicture::kPlaneCount; ++index) {
        const int shift_x = index ? geometry.chroma_shift_x : 0, shift_y = index ? geometry.chroma_shift_y : 0;
        const Plane<uint8_t> plane = samples.plane(index);
        const int rows = 16 >> shift_y, border_x = geometry.border >> shift_x, border_y = geometry.border >> shift_y;
        const int top = first * rows, bottom = is_last ? plane.height : end * rows;
        extend_edges(
            plane.window(0, top, plane.width, bottom - top),
            {.left = border_x, .top = first == 0 ? border_y : 0, .right = border_x, .bottom = is_last ? border_y : 0});
    }
}

/// The luma samples beyond a vector's reach that a prediction may read: those of the interpolation, with margin.
constexpr int kInterpolationReach = 16;

constexpr int kWholePicture = 1 << 16;

/// A picture that has caught up with its reference waits for this many rows more, so that it isn't woken for each.
constexpr int kRowSlack = 2;

/// In luma lines of the frame: a field vector counts field lines, so it reaches twice as far.
constexpr int vector_reach(int f_code) {
    return 2 * (16 << (f_code - 1));
}

}  // namespace

VopDecoder::VopDecoder(const VideoObjectLayer& layer, const VopHeader& vop, const VopReferences& references,
                       Picture& picture, BlockEdgeStore& edges, const VopSchedule& schedule)
    : layer_(layer),
      vop_(vop),
      picture_(picture),
      predictor_(layer, vop, references),
      parser_(layer, vop, predictor_, picture.motion, edges),
      coverage_(picture),
      resync_marker_length_(vop.resync_marker_length()),
      schedule_(schedule),
      ready_rows_(schedule.past || schedule.future ? 0 : Progress::kComplete) {}

// The vectors of a P- or B-VOP lie within 16 << (f_code - 1) samples of their macroblock. A direct vector of a B-VOP
// adds a delta of up to 16 samples to the scaled vector of its future reference, and its backward vector may take
// back that whole vector.
int VopDecoder::reach_of(const VopHeader& vop, int future_f_code) {
    // A warp may reach anywhere.
    if (vop.coding_type == VopCodingType::kS) return kWholePicture;
    int lines = vector_reach(vop.vop_fcode_forward);
    if (vop.coding_type == VopCodingType::kB)
        lines = std::max({lines, vector_reach(vop.vop_fcode_backward), 2 * vector_reach(future_f_code) + 32});
    return (lines + kInterpolationReach + 15) / 16;
}

void VopDecoder::decode(BitReader& bits) {
    const bool is_b_vop = vop_.coding_type == VopCodingType::kB;
    if (schedule_.progress) find_packets();
    // Packets may lead back, and skipping costs no bits: a hostile VOP could go over its picture without end.
    for (int allowance = 4 * picture_.motion.count(); allowance > 0;) {
        const size_t packet_start = packet_start_ = bits.position();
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
    if (!coverage_.is_complete()) wait_for_complete_references();
    if (is_b_vop) {
        coverage_.for_each_missing([&](MacroblockPosition at) {
            predictor_.past().copy(at, picture_.macroblock(at));
            picture_.damaged |= !predictor_.is_skipped(at);
        });
    } else {
        coverage_.conceal_missing(predictor_.past());
    }
    if (schedule_.progress) finish_picture();
}

void VopDecoder::wait_for_references(int row) {
    const int needed = row + 1 + schedule_.reach;
    // The last row comes with the border below it.
    const int wanted = needed >= picture_.rows() ? Progress::kComplete : needed;
    int ready = Progress::kComplete;
    for (const Progress* reference : {schedule_.past, schedule_.future})
        if (reference) ready = std::min(ready, reference->wait(wanted, kRowSlack));
    ready_rows_ = ready;
}

void VopDecoder::wait_for_complete_references() {
    if (ready_rows_ != Progress::kComplete) wait_for_references(picture_.rows());
}

void VopDecoder::find_packets() {
    if (layer_.resync_marker_disable) return;
    const ByteSpan bytes = schedule_.bytes;
    // A resync marker has at least 16 zeros; start_next_packet looks for one at each byte.
    for (size_t byte = 0; byte + 2 < bytes.size(); ++byte) {
        const void* zero = std::memchr(&bytes[byte], 0, bytes.size() - 2 - byte);
        if (!zero) break;
        byte = static_cast<const uint8_t*>(zero) - bytes.data();
        if (bytes[byte + 1] != 0) continue;
        BitReader header(bytes);
        header.seek(8 * byte);
        if (header.bits_left() <= resync_marker_length_ || header.read(resync_marker_length_) != 1) continue;
        if (const auto found = read_packet_header(header)) packet_places_.push_back({byte, found->first});
    }
    for (size_t index = packet_places_.size(); index-- > 1;)
        packet_places_[index - 1].least_macroblock =
            std::min(packet_places_[index - 1].least_macroblock, packet_places_[index].least_macroblock);
}

void VopDecoder::tell_final_rows(int decoded_rows) {
    // The packet being decoded goes on from here, and may write again what an earlier packet wrote. Each packet ahead
    // could lead back, and a damaged packet is looked at again from its start.
    const auto ahead = std::ranges::lower_bound(packet_places_, packet_start_ / 8, {}, &PacketPlace::byte);
    const int unreached = ahead == packet_places_.end() ? picture_.motion.count() : ahead->least_macroblock;
    // The last row is told with the border below it, when the picture is complete.
    const int rows = std::min(
        {decoded_rows, coverage_.complete_rows(told_rows_), unreached / picture_.columns(), picture_.rows() - 1});
    if (rows <= told_rows_) return;
    extend_rows(picture_.samples, told_rows_, rows, false);
    told_rows_ = rows;
    schedule_.progress->advance(rows);
}

void VopDecoder::finish_picture() {
    extend_rows(picture_.samples, told_rows_, picture_.rows(), true);
    told_rows_ = picture_.rows();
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

bool VopDecoder::parse_packet_header(BitReader& bits) {
    const auto found = read_packet_header(bits);
    if (!found) return false;
    const auto [macroblock_number, quant_scale] = *found;
    next_ = picture_.motion.position_of(macroblock_number);
    parser_.start_packet(macroblock_number, quant_scale);
    return true;
}

// video_packet_header(). Its extension only repeats the VOP header.
std::optional<std::pair<int, int>> VopDecoder::read_packet_header(BitReader& bits) const {
    const int macroblock_number = bits.read(macroblock_number_bits(picture_.motion.count()));
    const int quant_scale = bits.read(layer_.quant_precision);
    if (macroblock_number >= picture_.motion.count() || quant_scale == 0) return std::nullopt;
    if (bits.read_flag()) {
        while (bits.read_flag()) continue;                            // modulo_time_base
        bits.skip(1 + layer_.vop_time_increment_bits() + 1 + 2 + 3);  // up to intra_dc_vlc_thr
        SpriteTrajectory repeated;
        if (vop_.coding_type == VopCodingType::kS)
            parse_sprite_trajectory(bits, layer_.sprite.no_of_warping_points, repeated);
        if (vop_.coding_type != VopCodingType::kI) bits.skip(vop_.coding_type == VopCodingType::kB ? 6 : 3);
    }
    if (layer_.newpred_enable) skip_vop_ids(bits, layer_);
    return std::pair(macroblock_number, quant_scale);
}

bool VopDecoder::decode_combined_packet(BitReader& bits) {
    MacroblockPosition at = next_;
    const auto stop = [&](bool is_sound) {
        next_ = at;
        return is_sound;
    };
    do {
        MacroblockHeader header = {.at = at};
        if (!parser_.parse_type(bits, header)) return stop(false);
        if (header.mcbpc.type == MacroblockType::kStuffing) continue;
        if (!parser_.parse_combined(bits, header) || !decode_texture(bits, header)) return stop(false);
        at = picture_.motion.next(at);
    } while (at.row != picture_.rows() && !at_resync_marker(bits));
    return stop(true);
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
    MacroblockPosition at = next_;
    const auto stop = [&](bool is_sound) {
        next_ = at;
        return is_sound;
    };
    for (; at.row != picture_.rows(); at = picture_.motion.next(at)) {
        if (at.column == 0) parser_.reset_b_predictors();
        await_references(at.row);
        if (predictor_.is_skipped(at)) continue;
        if (at_resync_marker(bits)) break;
        BMacroblock macroblock = {.header = {.at = at}};
        if (!parser_.parse_b(bits, macroblock) || !parser_.parse_blocks(bits, macroblock.header, blocks))
            return stop(false);
        const MacroblockView target = picture_.macroblock(at);
        predictor_.predict(at, macroblock.mode, macroblock.motion, target);
        add_residual(blocks, macroblock.header.pattern, target, macroblock.header.field_dct);
        coverage_.mark(at);
    }
    return stop(true);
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
        // What prediction does after each block, for the macroblocks to the right.
        prefetch_following_for_writing(target);
    } else {
        await_references(header.at.row);
        predictor_.predict(header.at, picture_.motion, target);
        add_residual(blocks, header.pattern, target, header.field_dct);
    }
    coverage_.mark(header.at);
    if (schedule_.progress && header.at.column == picture_.columns() - 1) tell_final_rows(header.at.row + 1);
}

}  // namespace kvx::mpeg4
