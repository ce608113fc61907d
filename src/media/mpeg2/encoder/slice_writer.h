// Writes the syntax elements of a slice, and keeps the predictors that they are coded against (ISO/IEC 13818-2 6.2.4
// to 6.2.6).
#pragma once

#include "media/mpeg2/coding/macroblock.h"
#include "media/mpeg2/coding/picture_samples.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::mpeg2 {

/// What the headers have said about a picture's slices.
struct SliceSyntax {
    bool mpeg1 = false;
    bool has_row_extension = false;
    int block_count = 6;
    PictureCodingType type = PictureCodingType::kI;
    PictureCodingExtension coding;

    bool is_frame() const { return coding.picture_structure == PictureStructure::kFrame; }
    /// Whether each macroblock chooses between frame and field forms of prediction and transform.
    bool has_field_modes() const { return is_frame() && !coding.frame_pred_frame_dct; }
};

class SliceWriter {
public:
    /// Writes the slice header.
    SliceWriter(BitWriter& bits, const SliceSyntax& syntax, int row, int quantiser_scale_code);

    void write_address_increment(int increment);
    /// `type` holds the flags of macroblock_type.
    void write_macroblock_modes(int type, MotionType motion_type, bool field_dct);
    /// Where `type` holds kQuant, after the modes.
    void write_quantiser_scale_code(int code) { bits_.write(code, 5); }
    /// motion_vectors(s), but not for dual prime.
    void write_motion_vectors(const Motion& motion, int s);
    /// A component's difference from its prediction, which is wrapped into the range of the f_code.
    void write_motion_delta(int delta, int f_code);
    /// Block 0 is the highest bit.
    void write_coded_block_pattern(unsigned pattern);

    /// `levels` are row by row. Those of MPEG-1 lie within -255..255.
    void write_intra_block(const int16_t* levels, int component);
    /// At least one level is not 0.
    void write_non_intra_block(const int16_t* levels);

    void reset_vector_predictors() { vector_predictors_ = {}; }
    void reset_dc_predictors();
    const PerVector<MotionVector>& vector_predictors() const { return vector_predictors_; }

private:
    void write_levels(const int16_t* levels, uint64_t positions, int previous_position, bool table_one);
    void write_escape(int run, int level);

    BitWriter& bits_;
    const SliceSyntax& syntax_;
    PerVector<MotionVector> vector_predictors_{};
    std::array<int, 3> dc_predictors_;
};

}  // namespace kvx::mpeg2
