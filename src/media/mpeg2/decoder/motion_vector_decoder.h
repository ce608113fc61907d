// Reads the motion vectors of a slice and keeps their predictors (ISO/IEC 13818-2 6.2.5.2, 7.6.3).
#pragma once

#include <algorithm>
#include <cstdlib>

#include "media/mpeg2/coding/macroblock.h"
#include "media/mpeg2/decoder/decoding_tables.h"
#include "media/mpeg2/decoder/picture_context.h"

namespace kvx::mpeg2 {

/// A bad code shows as an overrun of the reader.
class MotionVectorDecoder {
public:
    MotionVectorDecoder(const PictureContext& picture, BitReader& bits)
        : picture_(picture), bits_(bits), motion_codes_(DecodingTables::get().motion_code) {}

    void reset() { predictors_ = {}; }
    /// The vectors that a skipped macroblock of a B picture repeats.
    const std::array<MotionVector, 2>& first_predictors() const { return predictors_[0]; }

    /// motion_vectors(s), for the type that `motion` has.
    void read(int s, Motion& motion) {
        const bool frame_picture = picture_.is_frame();
        if (motion.type == MotionType::kSplit) {
            for (int r = 0; r < 2; ++r) {
                motion.field_select[r][s] = bits_.read_flag();
                motion.vectors[r][s] = read_vector(r, s, frame_picture);
            }
            return;
        }
        MotionVector predictor;
        if (motion.type == MotionType::kDualPrime) {
            predictor = read_dual_prime(motion);
        } else {
            if (!frame_picture) motion.field_select[0][s] = bits_.read_flag();
            predictor = picture_.full_pel[s] ? read_full_pel_vector(s) : read_vector(0, s, false);
            motion.vectors[0][s] = predictor;
        }
        // Both predictors take the one vector, each from registers: copied from the halves just stored, it would wait
        // for them, since the processor can't forward two stores to one load.
        predictors_[0][s] = predictor;
        predictors_[1][s] = predictor;
    }

private:
    /// The predictors of a frame picture count frame rows, also those of its field vectors.
    MotionVector read_vector(int r, int s, bool field_of_frame) {
        MotionVector& predictor = predictors_[r][s];
        const int x = read_component(predictor.x, s, 0);
        const int y = read_component(predictor.y >> field_of_frame, s, 1);
        predictor = {x, y << field_of_frame};
        return {x, y};
    }

    MotionVector read_full_pel_vector(int s) {
        MotionVector& predictor = predictors_[0][s];
        const MotionVector vector{2 * read_component(predictor.x >> 1, s, 0),
                                  2 * read_component(predictor.y >> 1, s, 1)};
        predictor = vector;
        return vector;
    }

    /// 7.6.3.6. Gives the new predictor.
    MotionVector read_dual_prime(Motion& motion) {
        const bool frame_picture = picture_.is_frame();
        MotionVector& predictor = predictors_[0][0];
        MotionVector vector, differential;
        vector.x = read_component(predictor.x, 0, 0);
        differential.x = read_dmvector();
        vector.y = read_component(predictor.y >> frame_picture, 0, 1);
        differential.y = read_dmvector();
        const MotionVector next_predictor{vector.x, vector.y << frame_picture};
        predictor = next_predictor;
        motion.vectors[0][0] = vector;

        for (int parity = 0; parity < 2; ++parity) {
            // The vector spans two field periods; the opposite field lies one back, or three for a frame's later field.
            const int periods = frame_picture && (parity == 1) == picture_.coding.top_field_first ? 3 : 1;
            const auto scaled = [periods](int component) { return (component * periods + (component > 0)) >> 1; };
            motion.opposite_vectors[parity] = {scaled(vector.x) + differential.x,
                                               scaled(vector.y) + differential.y + (parity == 0 ? -1 : 1)};
        }
        return next_predictor;
    }

    /// Table B-11
    int read_dmvector() {
        if (!bits_.read_flag()) return 0;
        return bits_.read_flag() ? -1 : 1;
    }

    /// 7.6.3.1
    int read_component(int prediction, int s, int t) {
        const int motion_code = motion_codes_.decode(bits_);
        if (motion_code == 0) return prediction;
        if (motion_code == VlcTable::kInvalid) {
            bits_.fail();
            return prediction;
        }
        const int r_size = std::max(picture_.coding.f_code[s][t] - 1, 0);
        const int magnitude = ((std::abs(motion_code) - 1) << r_size) + static_cast<int>(bits_.read(r_size)) + 1;
        return wrap_vector_component(prediction + (motion_code < 0 ? -magnitude : magnitude), r_size);
    }

    const PictureContext& picture_;
    BitReader& bits_;
    const VlcTable& motion_codes_;
    PerVector<MotionVector> predictors_{};
};

}  // namespace kvx::mpeg2
