/*
 * Reads visual object and video object layer headers bit by bit, finds them in a buffer, and
 * restates a visual object with colours added. Fields must be read strictly in the order of the
 * stream, since many exist only where an earlier flag or the layer's version says so, and one
 * wrong width shifts all that follow. A layer without a version of its own inherits that of its
 * visual object, so the searches through a buffer keep the last object they met and hand it to the
 * layer parser. That parser works in stages, and its status tells how far the layer's fields can
 * be used.
 */
#include "media/mpeg4/headers/video_object_layer.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/start_code.h"
#include "primitives/bitstream/start_code_writer.h"

namespace kvx::mpeg4 {
namespace {

constexpr uint32_t kVideoObjectType = 1;

/// The optional version and priority of an object or layer. A reserved version counts as absent.
int parse_verid(BitReader& bits, int inherited) {
    if (!bits.read_flag()) return inherited;
    const int verid = bits.read(4);
    bits.skip(3);  // priority
    // The priority is skipped before the version is judged, so the reader stands behind all seven
    // bits even where the version is reserved.
    return verid == 1 || verid == 2 || verid == 4 || verid == 5 ? verid : inherited;
}

/// Reads a field and the marker bit behind it.
bool read_marked(BitReader& bits, int width, int& value) {
    // `value` is set even where the marker turns out to be missing, so a caller must give up on
    // false and not go by the value.
    value = bits.read(width);
    return bits.read_flag();
}

// Only the extended code is followed by a width and a height of its own. If either is 0 they form
// no ratio, and the default one is given.
PixelAspectRatio parse_aspect_ratio(BitReader& bits) {
    const int aspect_ratio_info = bits.read(4);
    if (aspect_ratio_info != kExtendedPar) return pixel_aspect_ratio_of_code(aspect_ratio_info);
    const int par_width = bits.read(8);
    const int par_height = bits.read(8);
    return par_width && par_height ? PixelAspectRatio{par_width, par_height} : PixelAspectRatio{};
}

/// The markers here are not checked: nothing that matters to decoding depends on them.
void parse_control_parameters(BitReader& bits, VideoObjectLayer& layer) {
    layer.chroma_format = bits.read(2);
    layer.low_delay = bits.read_flag();
    if (!bits.read_flag()) return;
    // These values are split by a marker bit, with the high part first. For the bit rate, halves
    // of 1 and 2 give 1 << 15 | 2 = 32770. The latter width is also the shift, so the two can't
    // get out of step.
    const auto read_halves = [&bits](int first_width, int latter_width) {
        const int first_half = bits.read(first_width);
        bits.skip(1);
        return first_half << latter_width | static_cast<int>(bits.read(latter_width));
    };
    layer.bit_rate = read_halves(15, 15);
    bits.skip(1);
    layer.vbv_buffer_size = read_halves(15, 3);
    layer.vbv_occupancy = read_halves(11, 15);
    bits.skip(1);
}

// Gives false on a missing marker, a zero that would make timing or size meaningless, or a header
// that ends early. The last is checked once, behind all the reads.
bool parse_timing_and_size(BitReader& bits, VideoObjectLayer& layer) {
    if (!bits.read_flag() || !read_marked(bits, 16, layer.vop_time_increment_resolution)) return false;
    if (layer.vop_time_increment_resolution == 0) return false;
    if (bits.read_flag()) {
        // The width of this field follows from the resolution, which must therefore be stored in
        // the layer by now.
        layer.fixed_vop_time_increment = bits.read(layer.vop_time_increment_bits());
        // Zero can't be let through as an increment, since `frame_rate` takes it to mean that no
        // fixed one was stated.
        if (layer.fixed_vop_time_increment == 0) return false;
    }
    if (!bits.read_flag() || !read_marked(bits, 13, layer.width) || !read_marked(bits, 13, layer.height)) return false;
    layer.interlaced = bits.read_flag();
    return layer.width > 0 && layer.height > 0 && !bits.overrun();
}

// The mode takes one bit in version 1 and two in the others, so `verid` must be settled before.
// Any mode but the two handled here brings no further fields, and parsing goes on as without a
// sprite.
bool parse_sprite(BitReader& bits, int verid, Sprite& sprite) {
    const auto mode = static_cast<SpriteMode>(bits.read(verid == 1 ? 1 : 2));
    if (mode != SpriteMode::kStatic && mode != SpriteMode::kGmc) return true;
    sprite.mode = mode;
    if (mode == SpriteMode::kStatic) {
        for (int* field : {&sprite.width, &sprite.height, &sprite.left_coordinate, &sprite.top_coordinate})
            if (!read_marked(bits, 13, *field)) return false;
        // The coordinates are signed numbers of 13 bits, read as unsigned: 4095 stays, 4096
        // becomes -4096, and 8191 becomes -1. Width and height have no sign and are left alone.
        for (int* coordinate : {&sprite.left_coordinate, &sprite.top_coordinate})
            if (*coordinate >= 1 << 12) *coordinate -= 1 << 13;
        if (sprite.width == 0 || sprite.height == 0) return false;
    }
    sprite.no_of_warping_points = bits.read(6);
    sprite.warping_accuracy = bits.read(2);
    sprite.brightness_change = bits.read_flag();
    if (mode == SpriteMode::kStatic) sprite.low_latency = bits.read_flag();
    // The field has room for 63 points, but a sprite has at most four.
    return sprite.no_of_warping_points <= 4;
}

// Nothing means that the layer brings no matrix. Each weight read is spread over all places from
// its own to the end, so when a zero ends the list early, the last weight already fills the rest:
// 8, 16, 0 gives one 8 and then 16s.
std::optional<CodedQuantMatrix> parse_quant_matrix(BitReader& bits) {
    if (!bits.read_flag()) return std::nullopt;
    CodedQuantMatrix matrix = {};
    for (auto weight = matrix.begin(); weight != matrix.end(); ++weight) {
        const auto value = static_cast<uint8_t>(bits.read(8));
        if (value == 0) break;
        std::fill(weight, matrix.end(), value);
    }
    return matrix;
}

/// Reads a group's disable flag and its flags, each of which adds a field of the given sizes to the VOP headers.
void parse_estimation_group(BitReader& bits, std::initializer_list<ComplexityEstimationSizes> fields,
                            ComplexityEstimationSizes& total) {
    if (bits.read_flag()) return;
    for (const ComplexityEstimationSizes& field : fields) {
        if (!bits.read_flag()) continue;
        total.intra += field.intra;
        total.predicted += field.predicted;
        total.bidirectional += field.bidirectional;
        total.static_sprite += field.static_sprite;
    }
}

// define_vop_complexity_estimation_header()
bool parse_complexity_estimation(BitReader& bits, ComplexityEstimationSizes& sizes) {
    constexpr ComplexityEstimationSizes kAll = {8, 8, 8, 8}, kInter = {0, 8, 8, 8}, kInterpolated = {0, 0, 8, 8};
    constexpr ComplexityEstimationSizes kVlcBits = {4, 4, 4, 4}, kShape = {8, 8, 8, 0}, kQuarterPel = {0, 8, 8, 0};
    const uint32_t estimation_method = bits.read(2);
    if (estimation_method > 1) return bits.read_flag();
    parse_estimation_group(bits, {kShape, kShape, kShape, kShape, kShape, kShape}, sizes);
    // With all four flags set, this group adds 8 + 0 + 0 + 8 = 16 bits to the header of an intra
    // VOP, and 32 to that of a predicted one.
    parse_estimation_group(bits, {kAll, kInter, kInter, kAll}, sizes);
    if (!bits.read_flag()) return false;
    parse_estimation_group(bits, {kAll, kAll, kAll, kVlcBits}, sizes);
    parse_estimation_group(bits, {kInter, kInter, kInterpolated, kInter, kInter, kInter}, sizes);
    if (!bits.read_flag()) return false;
    if (estimation_method == 1) parse_estimation_group(bits, {kShape, kQuarterPel}, sizes);
    return true;
}

// Needs `layer.verid`, which decides whether several of the fields are there at all. On false, the
// fields read so far stay in the layer and the others keep their defaults.
bool parse_tools(BitReader& bits, VideoObjectLayer& layer) {
    layer.obmc_disable = bits.read_flag();
    if (!parse_sprite(bits, layer.verid, layer.sprite)) return false;
    layer.not_8_bit = bits.read_flag();
    if (layer.not_8_bit) {
        layer.quant_precision = bits.read(4);
        layer.bits_per_pixel = bits.read(4);
    }
    layer.quant_type = bits.read_flag();
    if (layer.quant_type) {
        layer.intra_quant_mat = parse_quant_matrix(bits);
        layer.nonintra_quant_mat = parse_quant_matrix(bits);
    }
    if (layer.verid != 1) layer.quarter_sample = bits.read_flag();
    // The flag disables the estimation, so its header follows only a zero. The sizes summed from
    // it are kept because the VOP headers hold that many bits more.
    if (!bits.read_flag() && !parse_complexity_estimation(bits, layer.complexity_estimation)) return false;
    layer.resync_marker_disable = bits.read_flag();
    layer.data_partitioned = bits.read_flag();
    if (layer.data_partitioned) layer.reversible_vlc = bits.read_flag();
    if (layer.verid != 1) {
        layer.newpred_enable = bits.read_flag();
        if (layer.newpred_enable) bits.skip(3);  // requested_upstream_message_type, newpred_segment_type
        layer.reduced_resolution_vop_enable = bits.read_flag();
    }
    layer.scalability = bits.read_flag();
    return !bits.overrun();
}

}  // namespace

// Nothing for an object that isn't video. Where the video signal type is absent, the format, range
// and colours keep their defaults.
std::optional<VisualObject> parse_visual_object(BitReader& bits) {
    VisualObject object;
    object.visual_object_verid = parse_verid(bits, 1);
    if (bits.read(4) != kVideoObjectType) return std::nullopt;
    if (!bits.read_flag()) return object;
    object.video_format = bits.read(3);
    object.video_range = bits.read_flag();
    object.colour_description = bits.read_flag();
    if (object.colour_description) {
        object.colour_primaries = bits.read(8);
        object.transfer_characteristics = bits.read(8);
        object.matrix_coefficients = bits.read(8);
    }
    return object;
}

// An object of another type doesn't stop the search for a layer: the layer is then read as if
// behind a default object.
VisualObject visual_object_before_layer(BitReader& bits) {
    return parse_visual_object(bits).value_or(VisualObject{});
}

// Writes the fields in the order in which `parse_visual_object` reads them. If all is at its
// default, a single zero bit says so. Full range without colours takes 1 + 3 + 1 + 1 = 6 bits, and
// colours add 24.
void write_video_signal_type(BitWriter& bits, bool video_range, const std::optional<ColourDescription>& colour,
                             int video_format) {
    const bool video_signal_type = video_range || colour || video_format != kUnspecifiedVideoFormat;
    bits.write_flag(video_signal_type);
    if (!video_signal_type) return;
    bits.write(video_format, 3);
    bits.write_flag(video_range);
    bits.write_flag(colour.has_value());  // colour_description
    if (!colour) return;
    bits.write(colour->colour_primaries, 8);
    bits.write(colour->transfer_characteristics, 8);
    bits.write(colour->matrix_coefficients, 8);
}

// `object` starts at its start code. Identifier and video format are carried over, and only the
// colours are new. Gives nothing for an object that is cut short, isn't video or already describes
// its colours, so a description in the stream is never replaced.
std::optional<std::vector<uint8_t>> with_colours(ByteSpan object, const ColourDescription& colour) {
    constexpr int kIdentifierBits = 4 + 3;  // visual_object_verid, visual_object_priority
    if (object.size() < kStartCodeSize) return std::nullopt;
    BitReader bits(object.subspan(kStartCodeSize));
    const bool is_visual_object_identifier = bits.read_flag();
    const uint32_t identifier = is_visual_object_identifier ? bits.read(kIdentifierBits) : 0;
    if (bits.read(4) != kVideoObjectType) return std::nullopt;
    int video_format = kUnspecifiedVideoFormat;
    // The range that comes with `colour` counts only where the object states none: a video signal
    // type read below overrides it.
    bool video_range = colour.full_range.value_or(false);
    if (bits.read_flag()) {
        video_format = static_cast<int>(bits.read(3));
        video_range = bits.read_flag();
        if (bits.read_flag()) return std::nullopt;  // colour_description
    }
    if (bits.overrun()) return std::nullopt;

    // Without an identifier, 1 + 4 + 30 bits follow the start code, and the closing zero and four
    // ones fill them up to five bytes.
    BitWriter restated;
    write_start_code(restated, start_code::kVisualObject);
    restated.write_flag(is_visual_object_identifier);
    if (is_visual_object_identifier) restated.write(identifier, kIdentifierBits);
    restated.write(kVideoObjectType, 4);
    write_video_signal_type(restated, video_range, colour, video_format);
    restated.write_flag(false);  // next_start_code(): a zero, then ones up to the byte's end
    restated.align(true);
    return std::vector<uint8_t>(restated.bytes().begin(), restated.bytes().end());
}

// Increments run from 0 to the resolution less one: at 30 the highest is 29, which takes 5 bits,
// and at 33 it is 32, which takes 6. A resolution of 1 would give no bits, yet the field has at
// least one.
int VideoObjectLayer::vop_time_increment_bits() const {
    return std::max<int>(1, std::bit_width(static_cast<unsigned>(std::max(vop_time_increment_resolution, 1) - 1)));
}

// Ticks per second over ticks per VOP, as 30000 / 1001 gives about 29.97. Gives 0 where the layer
// fixes no increment.
double VideoObjectLayer::frame_rate() const {
    return fixed_vop_time_increment ? static_cast<double>(vop_time_increment_resolution) / fixed_vop_time_increment : 0;
}

// The layer is reset first, so nothing of an earlier parse shows through. `kUnsupportedShape` and
// `kBrokenFormat` leave it without a size to rely on, while `kBrokenTools` means that size and
// timing were read whole.
LayerStatus parse_video_object_layer(BitReader& bits, const VisualObject& object, VideoObjectLayer& layer) {
    layer = {};
    layer.random_accessible_vol = bits.read_flag();
    layer.video_object_type_indication = bits.read(8);
    if (layer.video_object_type_indication == kFineGranularityScalable) return LayerStatus::kUnsupportedShape;
    layer.verid = parse_verid(bits, object.visual_object_verid);
    layer.pixel_aspect_ratio = parse_aspect_ratio(bits);
    if (bits.read_flag()) parse_control_parameters(bits, layer);
    layer.shape = static_cast<LayerShape>(bits.read(2));
    if (layer.shape != LayerShape::kRectangular) return LayerStatus::kUnsupportedShape;
    if (!parse_timing_and_size(bits, layer)) return LayerStatus::kBrokenFormat;
    return parse_tools(bits, layer) ? LayerStatus::kComplete : LayerStatus::kBrokenTools;
}

// The object type is asked first, because parsing stops at that type before it reads a shape.
std::string shape_refusal(const VideoObjectLayer& layer) {
    if (layer.video_object_type_indication == kFineGranularityScalable)
        return "Fine granularity scalable video object layers are not decoded here.";
    constexpr std::string_view kShapes[] = {"rectangular", "binary", "binary only", "grayscale"};
    // The shape was read from two bits, so it can't exceed 3 and there is a name for each value.
    const int shape = static_cast<int>(layer.shape);
    return "The video object layer is of " + std::string(kShapes[shape]) + " shape (video_object_layer_shape " +
           std::to_string(shape) + "); only rectangular layers are decoded here.";
}

// The first layer decides, even if it is broken or unsupported: later ones aren't tried. `found`
// is written only when there is a layer, with the nearest visual object before it or a default
// one. Nothing is returned where no layer starts in `bytes`.
std::optional<LayerStatus> find_video_object_layer(ByteSpan bytes, VideoObjectLayer& layer, VisualObject* found) {
    VisualObject object;
    for (size_t at = find_start_code(bytes, 0); at + 4 <= bytes.size(); at = find_start_code(bytes, at + 4)) {
        const uint8_t code = bytes[at + 3];
        BitReader bits(bytes.subspan(at + 4));
        if (start_code::is_video_object_layer(code)) {
            if (found) *found = object;
            return parse_video_object_layer(bits, object, layer);
        }
        if (code == start_code::kVisualObject) object = visual_object_before_layer(bits);
    }
    return std::nullopt;
}

std::optional<RepeatedHeader> find_layer_in_place(ByteSpan bytes) {
    std::vector<RepeatedHeader> headers;
    VisualObject object;
    // A repeat may change random_accessible_vol, and vbv_occupancy where it states one (6.3.3), so a first header that
    // reads whole is outvoted only where neither differs.
    constexpr uint8_t kRandomAccessibleVol = 0x80;
    // Once one repeat differs in a way that may be meant, this stays false for the rest.
    bool repeats_change_nothing = true;
    for (size_t at = find_start_code(bytes, 0); at + 4 <= bytes.size() && headers.size() < 3;) {
        const uint8_t code = bytes[at + 3];
        const size_t end = find_start_code(bytes, at + 4);
        BitReader bits(bytes.subspan(at + 4, end - at - 4));
        // A layer that runs to the end of `bytes` may be cut off, so it counts only when another
        // start code closes it.
        if (start_code::is_video_object_layer(code) && end < bytes.size()) {
            VideoObjectLayer layer;
            const bool sound = parse_video_object_layer(bits, object, layer) == LayerStatus::kComplete;
            if (!headers.empty())
                repeats_change_nothing &= layer.vbv_buffer_size == 0 && headers[0].unit.size() > 4 &&
                                          ((bytes[at + 4] ^ headers[0].unit[4]) & kRandomAccessibleVol) == 0;
            // Zeros in front of the next start code are padding and don't belong to the header.
            // The trimming ends at the layer's code byte at the latest, which is at least 0x20.
            size_t size = end - at;
            while (size > 0 && bytes[at + size - 1] == 0) --size;
            headers.push_back({at, bytes.subspan(at, size), sound});
        } else if (code == start_code::kVisualObject) {
            object = visual_object_before_layer(bits);
        }
        at = end;
    }
    return repeat_in_place_of_first(headers,
                                    repeats_change_nothing ? WholeFirstHeader::kOutvoted : WholeFirstHeader::kStands);
}

// The search ends at the first VOP, as a layer behind it can't serve to decode it.
bool brings_video_object_layer(ByteSpan picture) {
    for (ByteSpan rest = picture, unit; !(unit = next_start_code_unit(rest)).empty();) {
        if (start_code::is_video_object_layer(unit[0])) return true;
        if (unit[0] == start_code::kVop) return false;
    }
    return false;
}

// A group header already counts as part of the picture, so it isn't among the headers given.
ByteSpan headers_in_front(ByteSpan picture) {
    return picture.first(find_code(
        picture, 0, [](uint8_t code) { return code == start_code::kGroupOfVop || code == start_code::kVop; }));
}

}  // namespace kvx::mpeg4
