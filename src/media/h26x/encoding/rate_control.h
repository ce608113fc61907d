// Chooses one quantiser for each picture. It takes a picture's size to grow with the inverse quantiser, and pays back
// what the stream has spent beyond its budget.
#pragma once

#include <cstdint>

#include "media/core/media_data.h"

namespace kvx::h26x {

class PictureRateControl {
public:
    struct Settings {
        int64_t bits_per_picture;  ///< Positive
        int64_t first_quant;       ///< Brought into 2..31 here.
        int buffer_pictures;       ///< An excess of so many pictures' bits asks for the coarsest quantiser.
        int min_quant = 1;
        bool may_skip = false;
        bool averages_intra = false;  ///< For streams in which intra pictures are frequent.
    };

    explicit PictureRateControl(const Settings& settings);

    int quant() const { return quant_; }
    bool skips_next() const { return skips_next_; }

    /// After every picture; `type` is `kNone` for a skipped one. B pictures only enter the averages.
    void update(FrameType type, int64_t bits, int quant_used);

private:
    int wanted_quant(double fullness) const;

    Settings settings_;
    int quant_;
    bool skips_next_ = false;
    int64_t excess_bits_ = 0;
    double mean_inverse_quant_;
    double mean_bits_;
};

}  // namespace kvx::h26x
