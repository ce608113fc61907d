// Chooses one quantiser for each picture. It takes a picture's size to grow with the inverse quantiser, and pays back
// what the stream has spent beyond its budget.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "media/core/media_data.h"
#include "media/video/video_buffer.h"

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
        /// Pictures from one intra picture to the next, where they come at that distance and are left out of the
        /// averages; 0 where they come at no fixed distance.
        int intra_period = 0;
        /// Where positive, the pictures are held to a player's buffer at the rate (`VideoBuffer::of_player`).
        double pictures_per_second = 0;
    };

    explicit PictureRateControl(const Settings& settings);

    int quant() const { return quant_; }
    int64_t bits_per_picture() const { return settings_.bits_per_picture; }
    /// The most bits that the first picture, an intra one, may take: half those of the pictures up to the next intra
    /// one, and at least one picture's. Its quantiser comes from the size of the pictures alone; one that it is coded
    /// again with to keep within this is where the others start (`start_at`).
    int64_t first_picture_bits() const { return std::max(settings_.intra_period / 2, 1) * settings_.bits_per_picture; }
    bool skips_next() const { return skips_next_; }
    /// The most bits that the next picture may take before it had better repeat the one before.
    int64_t room() const { return player_ ? player_->player_room() : INT64_MAX; }

    /// Where what a picture cost tells the quantiser better than the averages do; what was spent stays counted.
    void start_at(int quant);
    /// After every picture; `type` is `kNone` for a skipped one. B pictures only enter the averages.
    void update(FrameType type, int64_t bits, int quant_used);

private:
    int wanted_quant(double fullness) const;
    double steady_bits() const;

    Settings settings_;
    int quant_;
    bool skips_next_ = false;
    int64_t excess_bits_ = 0;
    double mean_inverse_quant_;
    double mean_bits_;
    double mean_intra_bits_ = 0;  ///< Of the intra pictures left out of the averages; 0 before the first.
    std::optional<VideoBuffer> player_;
};

/// The quantiser with which a picture that took `bits` at `quant` is coded again to take no more than `most`, the bits
/// that one picture may take (in H.261 64 kbits for QCIF and 256 kbits for CIF, in H.263 BPPmaxKb): as much coarser
/// as the picture is too large, as its bits fall about as its quantiser rises. None where `quant` is the coarsest.
std::optional<int> coarser_quant(int quant, int64_t bits, int64_t most);

}  // namespace kvx::h26x
