/*
 * Turns the macroblock data of one picture into samples, row by row, and fills in what couldn't be
 * decoded. The parser writes vectors straight into the motion fields and hands over coefficients;
 * prediction, residual and, in PB frames, the B part follow one macroblock later. Reconstructed
 * macroblocks are marked in the coverage, so after damage decoding can resume at a later GOB
 * header and leave the gaps to be concealed at the end. Deblocking comes last, over the whole
 * picture.
 */
#include "media/h26x/h263_coding/decoding/picture_decoder.h"

#include "media/h26x/h263_coding/decoding/deblocking.h"
#include "primitives/video/prediction/overlapped_prediction.h"

namespace kvx::h263 {
namespace {

using namespace h26x;
using enum Prediction;

/// Passes over the zeros that may align a start code. False if none stands here.
bool skip_to_start_code(BitReader& bits) {
    const int zeros = std::countl_zero(bits.window());
    // The code itself begins with 16 zeros, so up to 7 more may be alignment: of 19 zeros, 3 are
    // skipped and the code stays unread for find_start_code().
    if (zeros < 16 || zeros > 16 + 7) return false;
    bits.skip(zeros - 16);
    return true;
}

bool find_start_code(BitReader& bits) {
    // Goes bit by bit, because after damage the alignment is unknown. A code that stands right
    // here is found without skipping anything.
    for (; bits.bits_left() > kGobStartCode.length; bits.skip(1))
        if (bits.peek(kGobStartCode.length) == kGobStartCode.code) return true;
    return false;
}

void average_truncating(const MacroblockView& other, const MacroblockView& target) {
    for (int block = 0; block < kBlockCount; ++block) {
        const auto from = other.block(block), to = target.block(block);
        average_halfpel_into_block_u8(from.samples, from.step, {to.samples, to.step, 8, 8}, 0);
    }
}

/// G.5: the B part uses the P part only for the samples whose vector stays inside the P macroblock.
void average_backward(const MacroblockView& p_part, const MacroblockMotion& motion, const MacroblockView& target) {
    for (int block = 0; block < kBlockCount; ++block) {
        const MotionVector vector = is_chroma(block) ? chroma_vector(motion, false) : motion.vectors[block];
        // Gives the first and the end sample of the block whose source lies inside the P
        // macroblock, for a vector in half samples. For x = 5 in a right luma block (start 8) that
        // is 0 to 5: sample 4 is the macroblock's 12, read at 14.5, between 14 and the last
        // column, 15.
        const auto inside = [&](int component, int start) {
            const int size = is_chroma(block) ? 8 : 16;
            return std::pair(std::max(0, ((1 - component) >> 1) - start),
                             std::min(8, size - ((component + 1) >> 1) - start));
        };
        const auto [left, right] = inside(vector.x, is_chroma(block) ? 0 : block % 2 * 8);
        const auto [top, bottom] = inside(vector.y, is_chroma(block) ? 0 : block / 2 * 8);
        // No sample has its source inside, so the block keeps its forward prediction alone.
        if (left >= right || top >= bottom) continue;
        const auto from = p_part.block(block), to = target.block(block);
        // The source may lie in a neighbouring luma block, even before the start of this one. That
        // works because the range above keeps it inside the macroblock.
        average_halfpel_into_block_u8(from.samples + (top + (vector.y >> 1)) * from.step + left + (vector.x >> 1),
                                      from.step,
                                      {to.samples + top * to.step + left, to.step, right - left, bottom - top},
                                      halfpel_position(vector.x, vector.y));
    }
}

}  // namespace

// Without a backward reference the second compensator reads the forward one, so it has a picture
// in any case. The parser fills two motion fields: the picture's own, which later direct
// prediction reads, and a local one that has rows only for B pictures and must not be indexed for
// others.
PictureDecoder::PictureDecoder(const PictureHeader& header, const References& references, Picture& picture,
                               Picture* b_part, BlockEdgeStore& edges)
    : header_(header),
      references_(references),
      picture_(picture),
      b_part_(b_part),
      forward_(*references.forward, header.rounding_type),
      backward_(references.backward ? *references.backward : *references.forward, header.rounding_type),
      backward_motion_(picture.columns(), header.type == PictureType::kB ? picture.rows() : 0),
      parser_(header, picture.motion, backward_motion_, edges),
      coverage_(picture),
      deblocking_quants_(picture.motion.count()) {}

void PictureDecoder::decode(BitReader& bits) {
    size_t segment_start = bits.position();
    for (int row = 0; row < picture_.rows();) {
        const bool is_sound = decode_row(bits, row);
        if (is_sound) {
            const bool gob_ends = ++row % header_.format.rows_per_gob() == 0 && row < picture_.rows();
            if (!gob_ends || !header_.has_gob_headers || !skip_to_start_code(bits)) continue;
        } else {
            // The damaged macroblock and those after it stay unmarked in the coverage until a GOB
            // header is found; finish() conceals what is still missing.
            picture_.damaged = true;
            // The damage may have swallowed the next start code.
            bits.seek(segment_start);
        }
        // A refused header has already consumed its start code, so the search moves on to the
        // next. As segment_start stands behind the last accepted header, repeated damage can't
        // lead back to the same one.
        std::optional<int> first_row;
        while (!first_row && header_.has_gob_headers && find_start_code(bits)) first_row = parse_gob_header(bits);
        if (!first_row) break;
        row = *first_row;
        segment_start = bits.position();
    }
    finish();
}

/// 5.2. Gives the GOB's first row of macroblocks.
std::optional<int> PictureDecoder::parse_gob_header(BitReader& bits) {
    bits.skip(kGobStartCode.length);
    // The group number counts GOBs: with 2 rows to a GOB, number 3 gives row 6.
    const int row = bits.read(5) * header_.format.rows_per_gob();
    // The first GOB has no header of its own, as its data follows the picture header, so row 0
    // can't be right here.
    if (row == 0 || row >= picture_.rows()) return std::nullopt;
    bits.skip(header_.continuous_presence ? 4 : 2);  // GSBI, GFID
    const int quant = bits.read(5);
    if (quant == 0) return std::nullopt;
    parser_.start_gob(row * picture_.columns(), quant);
    return row;
}

/// Reconstruction lags by one macroblock, because overlapped prediction needs the vectors to the right.
bool PictureDecoder::decode_row(BitReader& bits, int row) {
    std::array<Macroblock, 2> macroblocks;
    for (int column = 0; column < picture_.columns(); ++column) {
        const bool is_sound = parser_.parse(bits, {column, row}, macroblocks[column % 2]);
        // The vectors of this column are now known, so the one to its left can be finished. This
        // happens even if this column failed to parse, because its neighbour was sound. Two slots
        // suffice: column 2 reuses the slot of column 0, which was finished at column 1.
        if (column > 0) reconstruct(macroblocks[(column - 1) % 2]);
        if (!is_sound) return false;
    }
    reconstruct(macroblocks[(picture_.columns() - 1) % 2]);
    return true;
}

void PictureDecoder::reconstruct(Macroblock& macroblock) {
    const MacroblockView target = picture_.macroblock(macroblock.at);
    if (macroblock.prediction == kIntra) {
        for (int block = 0; block < kBlockCount; ++block)
            put_block(macroblock.residual.blocks[block], target.block(block));
    } else {
        predict(macroblock, target);
        add_residual(macroblock.residual.blocks, macroblock.residual.pattern, target);
    }
    // Must follow the P part, which serves as the backward reference while it is still free of
    // deblocking.
    if (b_part_) reconstruct_b_part(macroblock, target);
    coverage_.mark(macroblock.at);
    // Macroblocks that aren't coded keep the initial quantizer of 0.
    if (!picture_.motion[macroblock.at].not_coded)
        deblocking_quants_[picture_.motion.index_of(macroblock.at)] = static_cast<uint8_t>(macroblock.quant);
}

void PictureDecoder::predict(const Macroblock& macroblock, const MacroblockView& target) const {
    const MacroblockPosition at = macroblock.at;
    if (header_.modes.advanced_prediction) return forward_.predict_overlapped(at, picture_.motion, target);
    if (macroblock.prediction == kForward) return forward_.predict(at, picture_.motion[at], target);

    MotionPair motion = {picture_.motion[at],
                         header_.type == PictureType::kB ? backward_motion_[at] : MacroblockMotion{}};
    if (macroblock.prediction == kBackward) return backward_.predict(at, motion.backward, target);
    // The vectors of the later reference can be looked up at this position only if both pictures
    // have the same macroblock grid.
    if (macroblock.prediction == kDirect && references_.backward->has_size(picture_.width, picture_.height))
        motion = scale_direct(references_.backward->motion[at], {}, references_.trb, references_.trd);
    MacroblockBuffer other;
    forward_.predict(at, motion.forward, target);
    backward_.predict(at, motion.backward, other.view());
    average_truncating(other.view(), target);
}

// G.4, G.5, M.3
void PictureDecoder::reconstruct_b_part(Macroblock& macroblock, const MacroblockView& p_part) {
    const MacroblockPosition at = macroblock.at;
    const MacroblockView target = b_part_->macroblock(at);
    // A compensator of its own, because the B part is predicted with rounding 0 whatever rounding
    // type the header gives the P part.
    const MotionCompensator reference(*references_.forward, 0);
    if (macroblock.b_prediction == kBackward) {
        copy_macroblock(p_part, target);
    } else if (macroblock.b_prediction == kForward) {
        MacroblockMotion motion;
        motion.set_vector(macroblock.b_vector);
        reference.predict(at, motion, target);
    } else {
        const MacroblockMotion& colocated = picture_.motion[at];
        MotionPair motion = scale_direct(colocated, macroblock.b_vector, references_.trb, references_.trd);
        for (int block = 0; block < kLumaBlockCount; ++block) {
            MotionVector &forward = motion.forward.vectors[block], &backward = motion.backward.vectors[block];
            forward = wrap_vector(forward, header_);
            // Wrapping may have moved the forward vector, so the backward one is derived from the
            // result: 3 forward and 6 in the P part give -3. A component whose delta is 0 keeps
            // its scaled value. The chroma vectors are derived later from these four.
            const MotionVector rest = forward - colocated.vectors[block];
            backward = {macroblock.b_vector.x ? rest.x : backward.x, macroblock.b_vector.y ? rest.y : backward.y};
        }
        reference.predict(at, motion.forward, target);
        average_backward(p_part, motion.backward, target);
    }
    add_residual(macroblock.b_residual.blocks, macroblock.b_residual.pattern, target);
}

void PictureDecoder::finish() {
    const bool is_enhancement = header_.type == PictureType::kEi || header_.type == PictureType::kEp;
    // Enhancement pictures conceal from their reference layer, the others from the forward
    // reference. This comes before deblocking so that the filter finds a complete picture.
    coverage_.conceal_missing(is_enhancement ? backward_ : forward_);
    if (b_part_) {
        coverage_.copy_missing(forward_, *b_part_);
        b_part_->damaged = picture_.damaged;
    }
    if (header_.modes.deblocking) deblock_picture(picture_, deblocking_quants_, header_.modes);
}

}  // namespace kvx::h263
