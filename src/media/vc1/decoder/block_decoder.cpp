#include "media/vc1/decoder/block_decoder.h"

#include "media/vc1/coding/residual.h"
#include "primitives/bitstream/code_window.h"
#include "primitives/memory/block_clearing.h"
#include "primitives/video/prediction/residual.h"

namespace kvx::vc1 {

BlockDecoder::BlockDecoder(const Sequence& sequence, const PictureHeader& header, MacroblockGrid& grid,
                           IntraPrediction& intra, const Planes& picture, BitReader& bits)
    : header_(header),
      grid_(grid),
      intra_(intra),
      picture_(picture),
      bits_(bits),
      luma_intra_set_(intra_coding_set(coding_set_index(header.transacfrm2, header.pqindex))),
      other_set_(inter_coding_set(coding_set_index(header.transacfrm, header.pqindex))),
      scans_(inter_scans(sequence, header)),
      transform_tables_(transform_table_index(header.pquant)),
      dc_codes_{&dc_differential_codes(2 * header.transdctab), &dc_differential_codes(2 * header.transdctab + 1)} {
    if (header.overlap != Overlap::kNone) overlap_.emplace(header, grid, picture);
}

void BlockDecoder::decode_macroblock() {
    Macroblock& macroblock = grid_.current();
    if (!(macroblock.coded | macroblock.intra)) return;
    int type = header_.ttfrm | kWholeMacroblock;
    if (!header_.ttmbf && (macroblock.coded & ~macroblock.intra)) type = ttmb_codes(transform_tables_).read(bits_);

    bool is_first = true;
    for (int block = 0; block < kBlockCount; ++block) {
        if (macroblock.is_intra(block)) {
            decode_intra_block(macroblock, block);
        } else if (macroblock.is_coded(block)) {
            // TTMB tells the coded halves of the first block only.
            const int block_type = is_first                  ? type & ~kWholeMacroblock
                                   : type & kWholeMacroblock ? type & 3
                                                             : ttblk_codes(transform_tables_).read(bits_);
            decode_inter_block(macroblock, block, block_type);
            is_first = false;
        }
    }
}

void BlockDecoder::finish_row() {
    if (overlap_) overlap_->finish_row();
}

/// ESCLVLSZ and ESCRUNSZ, which the first escape of mode 3 in a slice sends (8.1.3.10). Conservative quantisation,
/// where PQUANT is below 8 or macroblocks may change it, has its own code for the level's size.
void BlockDecoder::read_escape_sizes() {
    if (has_conservative_escape(header_)) {
        escape_level_bits_ = bits_.read(3);
        if (escape_level_bits_ == 0) escape_level_bits_ = 8 + bits_.read(2);
    } else {
        escape_level_bits_ = 2 + bits_.read_unary(true, 6);
    }
    escape_run_bits_ = 3 + bits_.read(2);
}

/// A coefficient behind ESCAPE (8.1.3.10): mode 1 adds DELTALEVEL to a code's level, mode 2 DELTARUN to its run,
/// and mode 3 sends LAST, the run and the level whole.
RunLevel BlockDecoder::read_escaped(const CodingSet& set) {
    const int mode = 1 + bits_.read_unary(true, 2);
    RunLevel value;
    if (mode == 3) {
        value.last = bits_.read(1);
        if (escape_level_bits_ == 0) read_escape_sizes();
        value.run = bits_.read(escape_run_bits_);
    } else {
        value = RunLevel::of(set.codes.read(bits_));
        if (value.level == 0) bits_.fail();
        if (mode == 1) value.level += set.delta_level[value.last][value.run];
        if (mode == 2) value.run += set.delta_run[value.last][value.level] + 1;
    }
    const bool negative = bits_.read_flag();
    if (mode == 3) value.level = bits_.read(escape_level_bits_);
    if (negative) value.level = -value.level;
    return value;
}

/// Calls `store(position, level)` for each coefficient, and gives the position of the last.
template <typename Store>
inline int BlockDecoder::read_coefficients(const CodingSet& set, int position, int end, Store store) {
    // A code with its sign: one load of the reader's bits serves several.
    constexpr int kLongestCoefficient = 23 + 1;
    BitReader bits = bits_;
    CodeWindow codes(bits, kLongestCoefficient);
    for (;; ++position) {
        const uint64_t window = codes.bits();
        const VlcTable::Match match = set.codes.match(window);
        RunLevel value = RunLevel::of(match.symbol);
        if (match.symbol != CodingSet::kEscape) [[likely]] {
            const auto sign = static_cast<int>(static_cast<int64_t>(window << match.length) >> 63);
            value.level = (value.level ^ sign) - sign;
            codes.skip(match.length + 1);
        } else {
            codes.skip(match.length);
            codes.finish();
            bits_.seek(bits.position());
            value = read_escaped(set);
            bits.seek(bits_.position());
            codes.resume();
        }
        position += value.run;
        if (position >= end) [[unlikely]] {
            bits_.fail();
            return position;
        }
        store(position, value.level);
        if (value.last) break;
    }
    codes.finish();
    bits_.seek(bits.position());
    return position;
}

/// DCDIFF (7.1.4): a code of the magnitude, or an escape that sends it whole, refined by more bits at quantisers 1 and
/// 2, and the sign.
int BlockDecoder::read_dc_differential(int block, int quantiser) {
    // The code, the bits after it and the sign come from one window: at most 26 + 8 + 3 + 1 bits.
    const uint64_t window = bits_.window();
    const VlcTable::Match match = dc_codes_[block >= 4]->match(window);
    if (match.symbol <= 0) {
        bits_.skip(match.length);
        if (match.symbol < 0) bits_.fail();
        return 0;
    }
    const int extra = dc_extra_bits(quantiser), value_bits = match.symbol == kDcEscape ? 8 + extra : extra;
    const uint64_t rest = window << match.length;
    const int value = value_bits > 0 ? static_cast<int>(rest >> (64 - value_bits)) : 0;
    const int magnitude = match.symbol == kDcEscape ? value : ((match.symbol - 1) << extra) + value + 1;
    bits_.skip(match.length + value_bits + 1);
    return rest << value_bits >> 63 ? -magnitude : magnitude;
}

/// The DC against its prediction, the AC coefficients in the scan that the prediction's direction chooses, and with
/// ACPRED the first row or column of the neighbour added (8.1.3); then the inverse transform, or the block is kept for
/// overlap smoothing first.
void BlockDecoder::decode_intra_block(Macroblock& macroblock, int block) {
    alignas(16) int16_t levels[64];
    clear_block(levels);
    const IntraPredictor predictor = intra_.predict(block);
    levels[0] = static_cast<int16_t>(predictor.dc + read_dc_differential(block, macroblock.double_quantiser >> 1));
    bool has_ac = macroblock.is_coded(block);
    if (has_ac) {
        const uint8_t* scan = intra_.scan(predictor, macroblock.acpred);
        read_coefficients(block < 4 ? luma_intra_set_ : other_set_, 1, 64,
                          [&](int position, int level) { levels[scan[position]] = static_cast<int16_t>(level); });
    }
    for (int i = 1, step = predictor.ac_step(); macroblock.acpred && i < 8; ++i) {
        levels[i * step] = static_cast<int16_t>(levels[i * step] + predictor.ac[i]);
        has_ac |= predictor.ac[i] != 0;
    }
    intra_.remember(block, levels);

    reconstruct_intra_block(kernels_, levels, macroblock.double_quantiser, header_.uniform, has_ac);
    if (macroblock.overlap) return overlap_->keep(block, levels);
    const Plane<uint8_t> target = block_samples(picture_, grid_.x, grid_.y, block, macroblock.fieldtx);
    kernels_.put_block(levels, intra_.sample_offset(), target.data, target.stride);
}

/// The residual of an inter block (7.1.4) in its transform of 8x8, 8x4, 4x8 or 4x4, with SUBBLKPAT or the type telling
/// which parts have coefficients, added to the prediction.
void BlockDecoder::decode_inter_block(Macroblock& macroblock, int block, int type) {
    const auto transform = static_cast<Transform>(type & 3);
    int pattern = transform == k8x8 ? 1 : type >> 2;
    if (transform == k4x4) pattern = subblkpat_codes(transform_tables_).read(bits_);
    if (pattern == 0) pattern = bits_.read_flag() ? 1 + bits_.read(1) : 3;
    macroblock.transform[block] = transform;

    alignas(16) int16_t residual[64];
    clear_block(residual);
    const Plane<uint8_t> target = block_samples(picture_, grid_.x, grid_.y, block, macroblock.fieldtx);
    const SubBlocks& parts = kSubBlocks[transform];
    for (int part = 0; part < parts.count; ++part) {
        if (!parts.is_coded(pattern, part)) continue;
        macroblock.coded_quarters[block] |= parts.quarters[part];
        int16_t* const coefficients = residual + parts.offsets[part];
        const auto store = [=, scan = scans_[transform], step = macroblock.double_quantiser, uniform = header_.uniform](
                               int position, int level) {
            coefficients[scan[position]] = dequantise(level, step, uniform);
        };
        if (read_coefficients(other_set_, 0, parts.coefficient_count(), store) == 0 && transform == k8x8)
            return add_dc_8x8_u8(static_cast<int16_t>(inverse_transform_dc(residual[0])), target.data, target.stride);
        kernels_.inverse_transform[transform](coefficients);
    }
    add_residual_8x8_u8(residual, 8, target.data, target.stride);
}

}  // namespace kvx::vc1
