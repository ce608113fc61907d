/*
 * Fills the encoder settings from a parameter file and checks settings for use. `ReadParamFile`
 * takes the values strictly in file order, then loads the two matrix files named there, and last
 * derives `info` from the result. Judging the values is left almost wholly to `check`, which
 * `ReadParamFile` does not call. `check` applies the common rules first, and then those of either
 * the short header or the full layer.
 */
#include "media/mpeg4/encoder/encoder_params.h"

#include <algorithm>

#include "media/h26x/encoding/parameter_check.h"
#include "media/h26x/encoding/parameter_file.h"
#include "media/h26x/headers/picture_format.h"

namespace kvx {
namespace {

using namespace h26x;

// A matrix that is not loaded passes whatever its count. The range test comes first, since a count
// of 65 would send `std::count` past the end of the array.
bool is_usable_matrix(int load, int count, const std::array<uint8_t, 64>& weights) {
    return !load || (within(count, 1, 64) && std::count(weights.begin(), weights.begin() + count, 0) == 0);
}

// `TimeIncrement` has to be a multiple of 1001: 2002 gives 30000 / 2002, about 14.99 pictures a
// second. 0 is a multiple too, and is stopped by the range test.
const char* check_short_header(const Mpeg4EncoderSettings& s) {
    return first_broken({
        {s.TimeResolution == 30000, "TimeResolution must be equal 30000 for short_video_header"},
        {s.TimeIncrement % 1001 == 0 && within(s.TimeIncrement / 1001, 1, 256),
         "TimeIncrement must be one from i*1001 (i=1,256) for short_video_header"},
        {h263::source_format_of(s.Width, s.Height) != h263::kCustom,
         "Size of picture is incompatible with short_video_header"},
        {s.sprite_enable == 0, "Sprites are incompatible with short_video_header"},
    });
}

const char* check_layer(const Mpeg4EncoderSettings& s) {
    // These switch off the rules of a sprite type that is not in use. A `sprite_enable` of 5
    // passes all of those, and is caught by its own range test further down.
    const bool no_sprite = s.sprite_enable != 1, no_gmc = s.sprite_enable != 2;
    return first_broken({
        // The largest resolution does not fit its field.
        {within(s.TimeResolution, 1, 65535), "TimeResolution must be between 1 and 65535"},
        {within(s.TimeIncrement, 1, 65536), "TimeIncrement must be between 1 and 65536"},
        {s.BVOPdist >= 0, "BVOPdist must be >= 0"},
        {!s.ResyncMarkers || s.VideoPacketLenght >= 1, "VideoPacketLenght must be positive"},
        {!s.data_partitioned || !s.interlaced, "data_partitioned VOP can't be interlaced"},
        {no_sprite || within(s.no_of_sprite_warping_points, 0, 4),
         "no_of_sprite_warping_points must be between 0 and 4 for Basic Sprites"},
        {no_sprite || within(s.sprite_warping_accuracy, 0, 3), "sprite_warping_accuracy must be between 0 and 3"},
        {no_sprite || within(s.sprite_left_coordinate, -4096, 4095),
         "sprite_left_coordinate must be between -4096 and 4095"},
        {no_sprite || s.sprite_left_coordinate % 2 == 0, "sprite_left_coordinate must be even"},
        {no_sprite || within(s.sprite_top_coordinate, -4096, 4095),
         "sprite_top_coordinate must be between -4096 and 4095"},
        {no_sprite || s.sprite_top_coordinate % 2 == 0, "sprite_top_coordinate must be even"},
        {no_sprite || within(s.sprite_width, 1, 8191), "sprite_width must be between 1 and 8191"},
        {no_sprite || within(s.sprite_height, 1, 8191), "sprite_height must be between 1 and 8191"},
        {no_gmc || within(s.no_of_sprite_warping_points, 0, 3),
         "no_of_sprite_warping_points must be between 0 and 3 for GMC"},
        {no_gmc || within(s.sprite_warping_accuracy, 0, 3), "sprite_warping_accuracy must be between 0 and 3"},
        {within(s.sprite_enable, 0, 2), "sprite_enable must be between 0 and 2"},
        {is_usable_matrix(s.load_intra_quant_mat, s.intra_quant_mat_count, s.intra_quant_mat) &&
             is_usable_matrix(s.load_nonintra_quant_mat, s.nonintra_quant_mat_count, s.nonintra_quant_mat),
         "A matrix must have 1 to 64 weights, and none of them 0"},
    });
}

/// A name that is empty or begins with a hyphen stands for no matrix. False if the file can't be opened.
bool read_matrix(const std::string& name, int& quant_type, int& load, int& count, std::array<uint8_t, 64>& weights) {
    // Cleared first, so that a matrix from an earlier read does not stay loaded when no name is
    // given.
    load = count = 0;
    if (name.empty() || name[0] == '-') return true;
    ParameterFile file(name.c_str());
    if (!file.is_open()) return false;
    // An opened matrix file overrides the `quant_type` of the parameter file, even if too few
    // weights follow.
    quant_type = 1;
    // A value outside 1 to 255 ends the list: 8 17 18 0 21 gives three weights. Testing `count`
    // before the read keeps the index inside the array.
    for (int weight; count < 64 && file.read_free(weight) && within(weight, 1, 255);)
        weights[count++] = static_cast<uint8_t>(weight);
    // A single weight counts as no matrix, which is not a failure.
    load = count >= 2;
    if (!load) count = 0;
    return true;
}

void read_static_sprite(ParameterFile& file, Mpeg4EncoderSettings& s) {
    file.read({&s.sprite_brightness_change});
    file.next_line();
    file.parse_pair(s.sprite_left_coordinate, s.sprite_top_coordinate);
    file.next_line();
    file.parse_pair(s.sprite_width, s.sprite_height);
    s.NumFrames = std::max(s.NumFrames, 1);
    // A count outside 0 to 3 becomes 0, which leaves the tables below empty.
    if (!within(s.no_of_sprite_warping_points, 0, 3)) s.no_of_sprite_warping_points = 0;

    s.WarpingDU = s.WarpingDV = s.BrightnessChange = {};
    for (int frame = 0; frame < s.NumFrames && s.no_of_sprite_warping_points > 0; ++frame) {
        // Pairs are stored without gaps: with three points a frame, point 1 of frame 2 is at index
        // 2 * 3 + 1 = 7.
        for (int point = 0, du = 0, dv = 0; point < s.no_of_sprite_warping_points; ++point) {
            // Both numbers are read before either is stored, so a file that ends early leaves the
            // two tables equally long, though shorter than `NumFrames` asks for.
            if (!file.read_free(du) || !file.read_free(dv)) return;
            s.WarpingDU.push_back(du);
            s.WarpingDV.push_back(dv);
        }
        // A frame gets its entry even without brightness change, as 0, so that the table can be
        // indexed by frame.
        int& factor = s.BrightnessChange.emplace_back();
        if (s.sprite_brightness_change) file.read_free(factor);
    }
}

}  // namespace

const char* Mpeg4EncoderSettings::check() const {
    const char* message = first_broken({
        {within(Width, 1, 8191), "Width must be between 1 and 8191"},
        {Width % 2 == 0, "Width must be even"},
        {within(Height, 1, 8191), "Height must be between 1 and 8191"},
        {Height % 2 == 0, "Height must be even"},
        {RateControl || within(quantIVOP, 1, 31), "quantIVOP must be between 1 and 31"},
        {RateControl || within(quantPVOP, 1, 31), "quantPVOP must be between 1 and 31"},
        {RateControl || within(quantBVOP, 1, 31), "quantBVOP must be between 1 and 31"},
        {IVOPdist >= 1, "IVOPdist must be positive"},
        {within(padType, 0, 2), "padType must be between 0 and 2"},
        {!RateControl || BitRate >= 1, "BitRate must be positive"},
        {SceneChangeThreshold >= 0, "SceneChangeThreshold must be >= 0"},
    });
    if (!message) message = short_video_header ? check_short_header(*this) : check_layer(*this);
    // Comes last because `frame_rate` divides by `TimeIncrement`, which the checks above have
    // shown to be positive. At 30000 / 1001 a `BitRate` of 29 is refused and 30 passes.
    if (!message && RateControl && BitRate < frame_rate()) message = "BitRate must not be below the frame rate";
    return message;
}

// When a matrix file can't be opened, `settings` already holds the values read so far, while
// `info` is left as it was.
Status MPEG4EncoderParams::ReadParamFile(const char* path) {
    ParameterFile file(path);
    if (!file.is_open()) return Status::kFailed;
    Mpeg4EncoderSettings& s = settings;
    file.read({nullptr, nullptr, &s.Width, &s.Height, &s.NumFrames, &s.TimeResolution, &s.TimeIncrement});
    file.read({&s.quant_type, &s.quantIVOP, &s.quantPVOP, &s.quantBVOP});
    // The names stand in the middle of the file, intra first. Their files are opened only after
    // the remaining values have been read.
    const std::string intra_name = file.read_word(), inter_name = file.read_word();
    file.read({&s.short_video_header, &s.IVOPdist, &s.BVOPdist, &s.SearchRangePX, &s.SearchRangePY});
    file.read({&s.SearchRangeBFX, &s.SearchRangeBFY, &s.SearchRangeBBX, &s.SearchRangeBBY, &s.MEFlags, &s.MEPrecision});
    file.read(
        {&s.UseInter4V, &s.obmc_disable, &s.RoundingAlternation, &s.AlwaysReconstruct, &s.RateControl, &s.BitRate});
    file.read({&s.SceneChangeThreshold, &s.WriteGOV, &s.RepeatHeaders, &s.ResyncMarkers, &s.VideoPacketLenght});
    file.read({&s.data_partitioned, &s.reversible_vlc, &s.interlaced, &s.top_field_first});
    file.read({&s.alternate_vertical_scan_flag, &s.FieldMEMode, &s.sprite_enable});
    if (s.sprite_enable) file.read({&s.no_of_sprite_warping_points, &s.sprite_warping_accuracy});
    if (s.sprite_enable == 1) read_static_sprite(file, s);

    if (!read_matrix(intra_name, s.quant_type, s.load_intra_quant_mat, s.intra_quant_mat_count, s.intra_quant_mat) ||
        !read_matrix(inter_name, s.quant_type, s.load_nonintra_quant_mat, s.nonintra_quant_mat_count,
                     s.nonintra_quant_mat))
        return Status::kFailed;
    s.padType = 0;
    // Has to follow the reading of the sprite fields: with `sprite_enable` at 1 the size is that
    // of the sprite, not `Width` by `Height`.
    info.width = s.coded_width();
    info.height = s.coded_height();
    info.frame_rate = s.frame_rate();
    info.bit_rate = s.RateControl > 0 ? s.BitRate : 0;
    return Status::kOk;
}

}  // namespace kvx
