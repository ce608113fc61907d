/*
 * Decodes one slice, from its header down to the samples. `parse_slice_header` finds the first
 * macroblock and leaves the reader right behind its address; `decode_slice` goes on from there,
 * alternating between a macroblock and the increment to the next one. DC predictors, motion vector
 * predictors, quantiser scale and prediction directions carry over from macroblock to macroblock,
 * so order matters within a slice. Each slice starts them afresh, which makes slices independent
 * of one another.
 */
#include "media/mpeg2/decoder/slice_decoder.h"

#include <bit>

#include "media/mpeg2/coding/block_reconstruction.h"
#include "media/mpeg2/decoder/block_decoder.h"
#include "media/mpeg2/decoder/motion_vector_decoder.h"
#include "primitives/memory/block_clearing.h"
#include "primitives/memory/cache_lines.h"

namespace kvx::mpeg2 {
namespace {

// Real increments start at 1, which leaves 0 and negative values free for these two.
constexpr int kEndOfSlice = 0;
constexpr int kBadIncrement = -1;

/// With its escapes and stuffing. Anything above `most` is bad.
int read_address_increment(BitReader& bits, const VlcTable& codes, int most) {
    // Each escape adds the largest increment: if that is 33, an escape and then a 5 make 38.
    // Stuffing adds nothing and the loop goes on. The slice ends where 23 zero bits follow, as
    // they do before a start code, but not after an escape. With `most` at 0 the end is still
    // recognised, while any increment is bad.
    for (int escaped = 0; escaped <= most;) {
        const int symbol = codes.decode(bits);
        if (symbol == VlcTable::kInvalid) return escaped == 0 && bits.peek(23) == 0 ? kEndOfSlice : kBadIncrement;
        if (symbol <= kLargestIncrement) return escaped + symbol <= most ? escaped + symbol : kBadIncrement;
        if (symbol == kMacroblockEscape) escaped += kLargestIncrement;
    }
    return kBadIncrement;
}

template <bool Mpeg1>
class SliceDecoder {
public:
    // The reader is copied, so the caller's slice stays as it was. `vectors_` reads from `bits_`,
    // and `x_` and `y_` are worked out from `address_`, so those members must be declared ahead of
    // them.
    SliceDecoder(const PictureContext& picture, const Slice& slice)
        : picture_(picture),
          tables_(DecodingTables::get()),
          scan_(scan_of(picture.coding.alternate_scan)),
          block_count_(picture.sequence.format().block_count()),
          bits_(slice.bits),
          vectors_(picture, bits_),
          quantiser_scale_(quantiser_scale_of(slice.quantiser_scale_code, picture.coding.q_scale_type)),
          address_(slice.first_address),
          x_(16 * (address_ % picture.mb_width())),
          y_(16 * (address_ / picture.mb_width())) {
        reset_dc_predictors();
    }

    // The first macroblock is decoded unchecked, so the slice must start before `limit`. On
    // failure `address_` still names the bad macroblock, and the caller conceals from there on.
    SliceResult decode(int limit) {
        for (;;) {
            if (!decode_macroblock() || bits_.overrun()) return {address_, true};
            advance();
            // The increment may not lead past the range: with `limit` 90 and `address_` 88 it can
            // be 2 at most, which skips 88 and codes 89.
            const int increment = read_address_increment(bits_, tables_.address_increment, limit - address_);
            if (increment == kEndOfSlice) return {address_, has_stray_vector_};
            if (increment == kBadIncrement || (increment > 1 && !skip_macroblocks(increment - 1)))
                return {address_, true};
        }
    }

private:
    /// A slice of MPEG-1 may go on in the next row.
    void advance() {
        ++address_;
        x_ += 16;
        if (x_ == 16 * picture_.mb_width()) {
            x_ = 0;
            y_ += 16;
        }
    }

    void reset_dc_predictors() { dc_predictors_.fill(dc_reset_value(picture_.coding.intra_dc_precision)); }

    void predict(const Motion& motion, const Samples& target) {
        // A vector that the predictor objects to doesn't stop the slice; it only marks the result
        // as damaged at the end.
        has_stray_vector_ |= !picture_.predictor.predict(motion, x_, y_, target);
    }

    /// 7.6.6
    bool skip_macroblocks(int count) {
        // In a P picture skipped macroblocks repeat the forward reference without motion. In a B
        // picture they go on with the directions and vectors of the macroblock before.
        if (picture_.type == PictureCodingType::kP) {
            vectors_.reset();
            directions_ = kForward;
        }
        // There is nothing to repeat after an intra macroblock, nor in pictures without
        // prediction.
        if (directions_ == 0) return false;
        reset_dc_predictors();
        const Motion motion = Motion::whole(directions_, picture_.parity(), vectors_.first_predictors());
        for (; count > 0; --count, advance()) predict(motion, picture_.at(x_, y_));
        return true;
    }

    /// 6.2.5 and 6.2.5.1
    bool decode_macroblock() {
        if (Mpeg1 && picture_.type == PictureCodingType::kD) return decode_dc_macroblock();
        const int type = tables_.macroblock_type[static_cast<int>(picture_.type) - 1].decode(bits_);
        if (type == VlcTable::kInvalid) return false;
        directions_ = type & kBothDirections;

        // Only such pictures code a choice between frame and field DCT. Field pictures code a
        // motion type as well, but no DCT type.
        const bool has_field_modes = !Mpeg1 && picture_.is_frame() && !picture_.coding.frame_pred_frame_dct;
        // `motion_` outlives the macroblock, so the type must be set back for those that code
        // none.
        motion_.type = MotionType::kWhole;
        if (directions_ && (has_field_modes || !picture_.is_frame()) && !read_motion_type()) return false;
        // The flag is in the stream only if blocks follow; the order of the conditions keeps it
        // from being read otherwise.
        const bool field_dct = has_field_modes && (type & (kIntra | kPattern)) && bits_.read_flag();
        if (type & kQuant) {
            quantiser_scale_ = quantiser_scale_of(bits_.read(5), picture_.coding.q_scale_type);
            if (!Mpeg1 && quantiser_scale_ == 0) return false;
        }

        const Samples target = picture_.at(x_, y_);
        if (type & kIntra) return decode_intra_blocks(target, field_dct);
        // DC prediction runs only through intra macroblocks that follow each other directly.
        reset_dc_predictors();
        read_motion();
        // The prediction must be in place before the blocks, which add their differences to it.
        predict(motion_, target);
        return !(type & kPattern) || decode_non_intra_blocks(target, field_dct);
    }

    // Code 0 is bad, and so is dual prime outside P pictures. A code that matches neither type
    // leaves `kWhole` as the caller set it.
    bool read_motion_type() {
        const int code = bits_.read(2);
        if (code == motion_type_code(MotionType::kDualPrime, picture_.is_frame())) {
            motion_.type = MotionType::kDualPrime;
            return picture_.type == PictureCodingType::kP;
        }
        if (code == motion_type_code(MotionType::kSplit, picture_.is_frame())) motion_.type = MotionType::kSplit;
        return code != 0;
    }

    void read_motion() {
        // Without a coded direction the macroblock is predicted from the forward reference with no
        // motion, and later vectors start from zero again.
        if (directions_ == 0) {
            vectors_.reset();
            motion_ = Motion::whole(kForward, picture_.parity());
            return;
        }
        motion_.directions = directions_;
        if (directions_ & kForward) vectors_.read(0, motion_);
        if (directions_ & kBackward) vectors_.read(1, motion_);
    }

    /// A macroblock of a D picture: its type, six DC values and end_of_macroblock.
    bool decode_dc_macroblock() {
        bits_.skip(1);
        const Samples target = picture_.at(x_, y_);
        for (int index = 0; index < block_count_; ++index) {
            start_intra_block(index);
            reconstruct_block<true>(coefficients_.data(), true, target.block(index, false));
        }
        return bits_.read_flag();
    }

    void start_intra_block(int index) {
        int& predictor = dc_predictors_[component_of_block(index)];
        // The cast keeps a damaged stream from driving the sum out of range. With 8-bit precision
        // a predictor of 128 and a differential of 5 give 133, stored as 133 * 8 = 1064.
        predictor =
            static_cast<int16_t>(predictor + read_dc_differential(bits_, tables_.dc_size[index >= kLumaBlocks]));
        clear_block(coefficients_);
        coefficients_[0] = static_cast<int16_t>(predictor * dc_multiplier(picture_.coding.intra_dc_precision));
    }

    bool decode_intra_blocks(const Samples& target, bool field_dct) {
        if (picture_.coding.concealment_motion_vectors) {
            // No prediction uses these vectors here, but they must be read to reach the blocks,
            // and they update the predictors for the next macroblock.
            vectors_.read(0, motion_);
            bits_.skip(1);  // marker_bit
        } else {
            vectors_.reset();
        }
        for (int index = 0; index < block_count_; ++index) {
            start_intra_block(index);
            if (!decode_block<true>(index, target.block(index, field_dct))) return false;
        }
        // What prediction does after each macroblock, for the one to the right.
        prefetch_next_lines_for_writing(target.planes[0], target.luma_stride, 16);
        for (const int plane : {1, 2})
            prefetch_next_lines_for_writing(target.planes[plane], target.chroma_stride, 16 >> target.shift_y);
        return true;
    }

    bool decode_non_intra_blocks(const Samples& target, bool field_dct) {
        const int first_six = tables_.coded_block_pattern.decode(bits_);
        if (first_six == VlcTable::kInvalid) return false;
        const int further_blocks = block_count_ - 6;
        // Six blocks in 4:2:0 need no further bits, eight in 4:2:2 need two.
        unsigned pattern = static_cast<unsigned>(first_six) << further_blocks;
        if (further_blocks > 0) pattern |= bits_.read(further_blocks);

        while (pattern != 0) {
            // The highest bit belongs to block 0. Of eight blocks, the pattern 01000001 has width
            // 7 and gives block 1, then width 1 and block 7.
            const int index = block_count_ - static_cast<int>(std::bit_width(pattern));
            pattern -= std::bit_floor(pattern);
            clear_block(coefficients_);
            if (!decode_block<false>(index, target.block(index, field_dct))) return false;
        }
        return true;
    }

    // `coefficients_` must come in cleared, and for an intra block with its DC value already set.
    template <bool Intra>
    bool decode_block(int index, BlockSamples target) {
        const BlockCoding coding{tables_.coefficients[Intra && picture_.coding.intra_vlc_format], scan_,
                                 picture_.sequence.matrix(Intra, index >= kLumaBlocks), quantiser_scale_};
        CoefficientReader<Intra, Mpeg1> reader(coding, coefficients_.data());
        if (!reader.read(bits_)) return false;
        reconstruct_block<Intra>(coefficients_.data(), reader.dc_only(), target);
        return true;
    }

    const PictureContext& picture_;
    const DecodingTables& tables_;
    const Scan& scan_;
    const int block_count_;

    BitReader bits_;
    MotionVectorDecoder vectors_;
    int quantiser_scale_;
    std::array<int, 3> dc_predictors_;
    int directions_ = 0;  ///< Of the last macroblock that was coded.
    bool has_stray_vector_ = false;

    int address_;
    int x_;
    int y_;
    Motion motion_;
    alignas(16) std::array<int16_t, 64> coefficients_;
};

}  // namespace

std::optional<Slice> parse_slice_header(const PictureContext& picture, int slice_vertical_position, ByteSpan payload) {
    Slice slice{BitReader(payload)};
    BitReader& bits = slice.bits;
    int row = slice_vertical_position - 1;
    // The extension holds the upper bits of the row: position 5 with extension 1 gives 4 + 128 =
    // 132.
    if (picture.sequence.has_slice_row_extension()) row += bits.read(3) << 7;
    slice.quantiser_scale_code = bits.read(5);
    while (bits.read_flag()) bits.skip(8);  // intra_slice and extra_information_slice

    const int row_start = row * picture.mb_width();
    // A slice of MPEG-2 has to start in the row that its start code names, one of MPEG-1 may start
    // further down.
    const int most = picture.sequence.is_mpeg1() ? picture.mb_count() : picture.mb_width();
    const int increment = read_address_increment(bits, DecodingTables::get().address_increment, most);
    // Increments count from 1: in row 2 of a picture 45 macroblocks wide, an increment of 3 gives
    // 90 + 3 - 1 = 92. The test below also catches the two special values, which are less than 1.
    slice.first_address = row_start + increment - 1;
    if (slice.quantiser_scale_code == 0 || increment < 1 || slice.first_address >= picture.mb_count())
        return std::nullopt;
    return slice;
}

SliceResult decode_slice(const PictureContext& picture, const Slice& slice, int limit) {
    if (picture.sequence.is_mpeg1()) return SliceDecoder<true>(picture, slice).decode(limit);
    return SliceDecoder<false>(picture, slice).decode(limit);
}

}  // namespace kvx::mpeg2
