// The settings of the MPEG-4 Visual encoder.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "media/core/codec.h"
#include "media/core/colour_description.h"

namespace kvx {

struct Mpeg4EncoderSettings {
    /// `MEFlags` is a `h26x::SearchPattern` plus any of these.
    enum SearchFlags : int { kPatternMask = 15, kDirectionalHalf = 0x10, kChromaCost = 0x20, kRateDistortion = 0x8000 };

    /// The message for the first setting that is wrong, or null.
    const char* check() const;
    /// Of the pictures that the encoder is given.
    int coded_width() const { return sprite_enable == 1 ? sprite_width : Width; }
    int coded_height() const { return sprite_enable == 1 ? sprite_height : Height; }
    double frame_rate() const { return static_cast<double>(TimeResolution) / TimeIncrement; }

    int Width = 0;
    int Height = 0;
    int NumFrames = 0;        ///< The length of the sprite tables below.
    int TimeResolution = 30;  ///< Ticks a second,
    int TimeIncrement = 1;    ///< and a picture.
    int short_video_header = 0;

    // The weights are in zigzag order; the last of them fills the rest.
    int load_intra_quant_mat = 0;
    int intra_quant_mat_count = 0;
    std::array<uint8_t, 64> intra_quant_mat{};
    int load_nonintra_quant_mat = 0;
    int nonintra_quant_mat_count = 0;
    std::array<uint8_t, 64> nonintra_quant_mat{};
    int quant_type = 0;  ///< 1 for weighting matrices.
    int quantIVOP = 4;
    int quantPVOP = 4;
    int quantBVOP = 6;

    int IVOPdist = 300;
    int BVOPdist = 0;  ///< The number of B-VOPs between two references.

    // In whole samples. A negative range lets the encoder adapt them all, and 0 turns the search off.
    int SearchRangePX = -15;
    int SearchRangePY = 15;
    int SearchRangeBFX = 15;
    int SearchRangeBFY = 15;
    int SearchRangeBBX = 15;
    int SearchRangeBBY = 15;
    int MEFlags = 1;
    int MEPrecision = 2;  ///< 2 for half samples, 4 for quarter samples, else whole ones.
    int UseInter4V = 0;
    int obmc_disable = 1;
    int RoundingAlternation = 1;
    int AlwaysReconstruct = 0;  ///< B-VOPs too.

    int WriteGOV = 1;
    int RepeatHeaders = 0;
    int ResyncMarkers = 0;
    int VideoPacketLenght = 0;  ///< Bits
    int data_partitioned = 0;
    int reversible_vlc = 0;

    int interlaced = 0;
    int top_field_first = 0;
    int alternate_vertical_scan_flag = 0;
    int FieldMEMode = 0;  ///< Interlaced layers search 0 fields, 1 frames, 2 both.

    int sprite_enable = 0;  ///< 1 for a static sprite, 2 for global motion compensation.
    int sprite_width = 0;
    int sprite_height = 0;
    int sprite_left_coordinate = 0;
    int sprite_top_coordinate = 0;
    int no_of_sprite_warping_points = 0;
    int sprite_warping_accuracy = 0;
    int sprite_brightness_change = 0;
    // From the parameter file, for the caller to hand to `MPEG4VideoEncoder::SetWarping` picture by picture.
    std::vector<int> WarpingDU;
    std::vector<int> WarpingDV;
    std::vector<int> BrightnessChange;

    int padType = 0;      ///< Up to whole macroblocks: 0 repeats the edges, 1 is 128, 2 is 0.
    int RateControl = 0;  ///< 1 by VOP, 2 by macroblock.
    int BitRate = 0;
    int SceneChangeThreshold = 45;  ///< A larger percentage of intra macroblocks makes an I-VOP.

    // `Init` takes these from the stream record.
    uint8_t profile_and_level_indication = 0;
    uint8_t par_width = 0;
    uint8_t par_height = 0;
    bool video_range = false;                 ///< Of the visual object: the samples are of full range.
    std::optional<ColourDescription> colour;  ///< Of the visual object, where the source states one.
};

struct MPEG4EncoderParams : VideoEncoderParams {
    KVX_CLASS_IDENTITY(MPEG4EncoderParams, VideoEncoderParams);

    Status ReadParamFile(const char* path) override;

    Mpeg4EncoderSettings settings;
};

}  // namespace kvx
