// Chooses each picture's quantiser, and models the decoder's buffer (ISO/IEC 13818-2 Annex C) to bound its size.
#pragma once

#include <array>
#include <cstdint>

#include "media/mpeg2/coding/quantisation.h"
#include "media/mpeg2/encoder/sequence_settings.h"

namespace kvx::mpeg2 {

/// Indexes what is kept for each of the types I, P and B.
constexpr int index_of(PictureCodingType type) {
    return static_cast<int>(type) - 1;
}

struct Quantiser {
    bool q_scale_type = false;
    int code = 0;

    /// The linear scale where it is fine enough and reaches, else the non-linear one, which MPEG-1 lacks.
    static Quantiser near(int scale, bool mpeg1);
    /// `near`, but at least one step from this one, as far as there is one, unless `scale` is its own.
    Quantiser moved_to(int scale, bool mpeg1) const;

    int scale() const { return quantiser_scale_of(code, q_scale_type); }
};

/// In bits.
struct PictureBudget {
    double least;      ///< Less would let the buffer overflow.
    double tolerated;  ///< More is worth another pass.
    double most;       ///< More would not have arrived in time.
};

class RateControl {
public:
    /// Starts with the buffer about half full at a rate, and full without one. `sequence` outlives it.
    explicit RateControl(const SequenceSettings& sequence);

    /// Call it once for each type that a picture is tried as.
    Quantiser start_picture(PictureCodingType type, bool is_first_picture);
    PictureBudget budget(PictureCodingType type) const;
    /// For a picture whose start code ends `header_bits` into its data.
    int vbv_delay(size_t header_bits) const;
    void finish_picture(PictureCodingType type, Quantiser quantiser, double bits);

    /// 100 for the finest quantisers, 0 for the coarsest.
    int quality() const;

private:
    /// Of I, P or B pictures. Sizes are those of whole frames.
    struct TypeState {
        double target_bits = 0;
        int next_scale = 1;
        int last_scale = 1;
        double last_bits = 0;
    };

    void plan_group();
    double corrected_target(const TypeState& state) const;
    int requested_scale(const TypeState& state) const;
    int keep_types_in_order(PictureCodingType type, int scale);
    double buffer_size() const;
    int pictures_per_frame() const { return sequence_->params().fieldPictures ? 2 : 1; }
    double bits_per_period() const { return sequence_->bits_per_frame() / pictures_per_frame(); }

    const SequenceSettings* sequence_;
    std::array<TypeState, 3> types_;
    double fullness_;
    double deviation_ = 0;  ///< Bits spent beyond the plan.
};

}  // namespace kvx::mpeg2
