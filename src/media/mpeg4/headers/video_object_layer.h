// The configuration headers of MPEG-4 Visual: visual object and video object layer (ISO/IEC 14496-2 6.2.2, 6.2.3).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/core/colour_description.h"
#include "media/h26x/headers/pixel_aspect_ratio.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::mpeg4 {

inline constexpr int kUnspecifiedVideoFormat = 5;  // Table 6-6

struct VisualObject {
    int visual_object_verid = 1;
    int video_format = kUnspecifiedVideoFormat;
    bool video_range = false;
    bool colour_description = false;
    int colour_primaries = 1;
    int transfer_characteristics = 1;
    int matrix_coefficients = 1;
};

/// `bits` stands behind the start code. Refuses every visual_object_type but video.
std::optional<VisualObject> parse_visual_object(BitReader& bits);
/// The same for an object that a video object layer follows, whose start code says that the object is video: one whose
/// type or version damage changed has the defaults of a header that tells neither, as the layer states its own version
/// where it differs.
VisualObject visual_object_before_layer(BitReader& bits);

/// video_signal_type() (6.2.2): present only where the samples are of full range, their colours are stated or their
/// format is named, which no default says.
void write_video_signal_type(BitWriter& bits, bool video_range, const std::optional<ColourDescription>& colour,
                             int video_format = kUnspecifiedVideoFormat);

/// `object`, a visual object header from its start code up to the next one, restated with `colour` where it states no
/// colours: its range and format stay where it tells them. Nothing where it states colours, or is no video object.
std::optional<std::vector<uint8_t>> with_colours(ByteSpan object, const ColourDescription& colour);

// Table 6-12 is Table 6 of H.263.
using h263::code_of_pixel_aspect_ratio;
using h263::kExtendedPar;
using h263::pixel_aspect_ratio_of_code;
using h263::PixelAspectRatio;

enum class SpriteMode : uint8_t { kNone, kStatic, kGmc };

struct Sprite {
    SpriteMode mode = SpriteMode::kNone;
    int width = 0, height = 0, left_coordinate = 0, top_coordinate = 0;  ///< Static sprites only
    int no_of_warping_points = 0;
    int warping_accuracy = 0;
    bool brightness_change = false;
    bool low_latency = false;
};

/// The size of the complexity estimation header in each type of VOP, in bits.
struct ComplexityEstimationSizes {
    int intra = 0, predicted = 0, bidirectional = 0, static_sprite = 0;
};

/// Weights in the order of transmission, which is the zigzag scan, with a list that ended early filled up.
using CodedQuantMatrix = std::array<uint8_t, 64>;

/// The video_object_type_indication of a fine granularity scalable layer (Table 6-10).
inline constexpr int kFineGranularityScalable = 18;

/// video_object_layer_shape (Table 6-14).
enum class LayerShape : uint8_t { kRectangular, kBinary, kBinaryOnly, kGrayscale };

/// A layer of rectangular shape, or one of another read up to its `shape`.
struct VideoObjectLayer {
    bool random_accessible_vol = false;
    int video_object_type_indication = 0;
    int verid = 1;
    PixelAspectRatio pixel_aspect_ratio;
    LayerShape shape = LayerShape::kRectangular;

    int chroma_format = 1;
    std::optional<bool> low_delay;  ///< Absent without vol_control_parameters.
    int bit_rate = 0;               ///< In units of 400 bit/s; this and the next two are 0 without vbv_parameters.
    int vbv_buffer_size = 0;
    int vbv_occupancy = 0;

    int vop_time_increment_resolution = 0;
    int fixed_vop_time_increment = 0;  ///< 0 unless the rate is fixed.
    int width = 0;
    int height = 0;
    bool interlaced = false;

    bool obmc_disable = true;
    Sprite sprite;
    bool not_8_bit = false;
    int quant_precision = 5;
    int bits_per_pixel = 8;
    bool quant_type = false;
    std::optional<CodedQuantMatrix> intra_quant_mat;
    std::optional<CodedQuantMatrix> nonintra_quant_mat;
    bool quarter_sample = false;
    ComplexityEstimationSizes complexity_estimation;
    bool resync_marker_disable = true;
    bool data_partitioned = false;
    bool reversible_vlc = false;
    bool newpred_enable = false;
    bool reduced_resolution_vop_enable = false;
    bool scalability = false;  ///< The fields that it brings are not read.

    int vop_time_increment_bits() const;
    /// 0 unless the rate is fixed.
    double frame_rate() const;
};

/// How far the parse of a layer came. The fields before a failure are filled.
enum class LayerStatus : uint8_t {
    kComplete,
    kBrokenTools,       ///< Everything up to `interlaced` is sound, which is enough to describe the stream.
    kBrokenFormat,      ///< A missing marker or a forbidden zero before that.
    kUnsupportedShape,  ///< Not rectangular, or a fine granularity scalable layer.
};

/// `bits` stands behind the start code. Whether the layer's tools can be decoded is for a decoder to say.
LayerStatus parse_video_object_layer(BitReader& bits, const VisualObject& object, VideoObjectLayer& layer);

/// Why a layer whose parse came to `kUnsupportedShape` is not decoded.
std::string shape_refusal(const VideoObjectLayer& layer);

/// Parses the first layer in `bytes`, under the visual object header before it, which goes to `object` where that is
/// given. Nothing when there is no layer or the object is not video.
std::optional<LayerStatus> find_video_object_layer(ByteSpan bytes, VideoObjectLayer& layer,
                                                   VisualObject* object = nullptr);

/// The repeat of the first video object layer header in `bytes` that stands in its place, which the stream repeats in
/// front of its groups (`repeat_in_place_of_first`).
std::optional<RepeatedHeader> find_layer_in_place(ByteSpan bytes);

/// Whether a video object layer header stands in front of the first plane in `picture`: such a picture describes
/// itself, and the layer replaces any that came before it.
bool brings_video_object_layer(ByteSpan picture);

/// The headers in front of the first group of VOPs or VOP in `picture`, the configuration for a decoder that
/// starts there where they bring a layer; all of `picture` where neither follows.
ByteSpan headers_in_front(ByteSpan picture);

}  // namespace kvx::mpeg4
