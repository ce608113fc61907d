/*
 * Reads and writes whole plane headers and derives from the layer what decoding a plane needs:
 * quantiser matrices and warp parameters. `parse_vop_header` lets `parse_vop_header_start` read
 * the shared fields, then goes on with the trajectory, brightness change, quantiser and fcodes,
 * while `write_vop_header` puts out the same order from the start code on. Both take field widths
 * and optional fields from the layer, so writer and reader must be given the same one. The code
 * tables at the top serve both directions.
 */
#include "media/mpeg4/tools/vop.h"

#include "media/mpeg4/headers/start_codes.h"
#include "primitives/bitstream/start_code_writer.h"
#include "primitives/video/mpeg4/coefficients.h"

namespace kvx::mpeg4 {
namespace {

using enum VopCodingType;

// Table B-33
constexpr VlcCode kDmvLengths[] = {
    {0b00, 2, 0},           {0b010, 3, 1},           {0b011, 3, 2},
    {0b100, 3, 3},          {0b101, 3, 4},           {0b110, 3, 5},
    {0b1110, 4, 6},         {0b11110, 5, 7},         {0b111110, 6, 8},
    {0b1111110, 7, 9},      {0b11111110, 8, 10},     {0b111111110, 9, 11},
    {0b1111111110, 10, 12}, {0b11111111110, 11, 13}, {0b111111111110, 12, 14},
};

/// Table B-34: class n begins with n ones and, but for the last, a zero. The first three have both signs.
struct BrightnessClass {
    int value_bits;
    int least_magnitude;
    bool is_signed;

    // Codes below this stand for negative factors; it is 0 in a class that has none.
    int half() const { return is_signed ? 1 << (value_bits - 1) : 0; }
    // The second class has 64 codes, half of them negative, and so reaches 17 + 64 - 32 - 1 = 48.
    int largest_magnitude() const { return least_magnitude + (1 << value_bits) - half() - 1; }
};
constexpr BrightnessClass kBrightnessClasses[] = {
    {5, 1, true}, {6, 17, true}, {7, 49, true}, {9, 113, false}, {10, 625, false}};
constexpr int kLastBrightnessClass = std::size(kBrightnessClasses) - 1;

int parse_brightness_change(BitReader& bits) {
    const BrightnessClass& range = kBrightnessClasses[bits.read_unary(false, kLastBrightnessClass)];
    const int code = bits.read(range.value_bits);
    // In the first class, codes 0 to 15 give -16 to -1, and 16 to 31 give 1 to 16.
    return code < range.half() ? code - range.largest_magnitude() : code - range.half() + range.least_magnitude;
}

/// The code has no 0, for which -1 is written.
void write_brightness_change(int factor, BitWriter& bits) {
    int index = 0;
    // The factor must lie in -112..1648: above that the search would leave the table, and the
    // classes beyond 112 have no negative codes.
    for (; std::abs(factor) > kBrightnessClasses[index].largest_magnitude(); ++index) bits.write_flag(true);
    // The last class needs no zero, as the reader stops counting after four ones.
    if (index < kLastBrightnessClass) bits.write_flag(false);
    const BrightnessClass& range = kBrightnessClasses[index];
    // A factor of -20 falls in the second class and becomes -20 + 48 = 28, which is below 32 and
    // so reads back as 28 - 48. A factor of 0 becomes 0 - 1 + 16 = 15, the code of -1.
    bits.write(factor < 0 ? factor + range.largest_magnitude() : factor - range.least_magnitude + range.half(),
               range.value_bits);
}

// `matrix` comes in as the default and is overwritten only where the layer brought its own, which
// is reordered from zigzag on the way.
QuantMatrix matrix_of(const std::optional<CodedQuantMatrix>& coded, QuantMatrix matrix) {
    if (coded) zigzag_to_natural_8x8(coded->data(), matrix.data());
    return matrix;
}

}  // namespace

int VopHeader::resync_marker_length() const {
    if (coding_type == kI) return 17;
    // With both fcodes at 1, a B-VOP has a marker of 18 bits and a P-VOP one of 17.
    return 16 + (coding_type == kB ? std::max({vop_fcode_forward, vop_fcode_backward, 2}) : vop_fcode_forward);
}

// `trajectory` needs room for `warping_points` entries. After a failure it keeps the components
// read so far.
bool parse_sprite_trajectory(BitReader& bits, int warping_points, SpriteTrajectory& trajectory) {
    static const VlcTable lengths(kDmvLengths);
    for (int point = 0; point < warping_points; ++point) {
        for (int16_t* component : {&trajectory[point].x, &trajectory[point].y}) {
            const int length = lengths.decode(bits);
            if (length == VlcTable::kInvalid) return false;
            *component = static_cast<int16_t>(read_sized_value(bits, length));
            if (!bits.read_flag()) return false;
        }
    }
    return true;
}

std::optional<VopHeader> parse_vop_header(BitReader& bits, const VideoObjectLayer& layer) {
    const std::optional<VopHeaderStart> start = parse_vop_header_start(bits, layer);
    if (!start) return std::nullopt;
    VopHeader vop{*start};
    const Sprite& sprite = layer.sprite;
    const bool is_static = sprite.mode == SpriteMode::kStatic;
    // An S-VOP needs a sprite, and a layer with a static sprite takes I-VOPs besides, but no P or
    // B. This is tested before vop_coded, so it holds for planes that aren't coded too.
    if (vop.coding_type == kS ? sprite.mode == SpriteMode::kNone : is_static && vop.coding_type != kI)
        return std::nullopt;
    if (!vop.vop_coded) return vop;

    if (vop.coding_type == kS) {
        if (!parse_sprite_trajectory(bits, sprite.no_of_warping_points, vop.trajectory)) return std::nullopt;
        if (sprite.brightness_change) vop.brightness_change_factor = parse_brightness_change(bits);
    }
    // An S-VOP of a static sprite ends with its trajectory and brightness change, and has no
    // quantiser or fcodes.
    if (vop.coding_type != kS || !is_static) {
        vop.vop_quant = bits.read(layer.quant_precision);
        if (vop.coding_type != kI) vop.vop_fcode_forward = bits.read(3);
        if (vop.coding_type == kB) vop.vop_fcode_backward = bits.read(3);
    }
    // Fields that this type of plane doesn't have still hold their default of 1, so only a 0 that
    // was read is refused.
    if (vop.vop_quant == 0 || vop.vop_fcode_forward == 0 || vop.vop_fcode_backward == 0 || bits.overrun())
        return std::nullopt;
    return vop;
}

// NEWPRED ids, the reduced resolution flag and the complexity estimation header are not written,
// so the layer must have none of them if `parse_vop_header` is to read the result.
void write_vop_header(const VopHeader& vop, const VideoObjectLayer& layer, BitWriter& bits) {
    const Sprite& sprite = layer.sprite;
    write_start_code(bits, start_code::kVop);
    bits.write(static_cast<uint32_t>(vop.coding_type), 2);
    for (int second = 0; second < vop.modulo_time_base; ++second) bits.write_flag(true);
    bits.write(0b01, 2);  // The end of modulo_time_base, and a marker
    bits.write(vop.vop_time_increment, layer.vop_time_increment_bits());
    bits.write_flag(true);
    bits.write_flag(vop.vop_coded);
    if (!vop.vop_coded) return;

    if (vop.coding_type == kP || (vop.coding_type == kS && sprite.mode == SpriteMode::kGmc))
        bits.write_flag(vop.vop_rounding_type);
    bits.write(vop.intra_dc_vlc_thr, 3);
    if (layer.interlaced) {
        bits.write_flag(vop.top_field_first);
        bits.write_flag(vop.alternate_vertical_scan_flag);
    }
    if (vop.coding_type == kS) {
        for (const MotionVector point : std::span(vop.trajectory).first(sprite.no_of_warping_points)) {
            for (const Codeword value : {sized_value(point.x), sized_value(point.y)}) {
                // The length of the value picks its code by index, which works because the table
                // is in order of length from 0 to 14.
                bits.write_code(kDmvLengths[value.length]);
                bits.write_code(value);
                bits.write_flag(true);
            }
        }
        if (sprite.brightness_change) write_brightness_change(vop.brightness_change_factor, bits);
        // Matches the parser, which reads no quantiser here.
        if (sprite.mode == SpriteMode::kStatic) return;
    }
    bits.write(vop.vop_quant, layer.quant_precision);
    if (vop.coding_type != kI) bits.write(vop.vop_fcode_forward, 3);
    if (vop.coding_type == kB) bits.write(vop.vop_fcode_backward, 3);
}

Quantisers::Quantisers(const VideoObjectLayer& layer) {
    // Without quant_type the layer's matrices are ignored, and both specs stay as they are by
    // default.
    if (!layer.quant_type) return;
    intra.matrix = matrix_of(layer.intra_quant_mat, kDefaultIntraMatrixMpeg4);
    inter.matrix = matrix_of(layer.nonintra_quant_mat, kDefaultInterMatrixMpeg4);
}

// The trajectory and the rounding belong to the plane, the rest to the layer, so the result holds
// for this one plane.
WarpParameters warp_parameters(const VideoObjectLayer& layer, const VopHeader& vop) {
    return {.trajectory = vop.trajectory,
            .warping_points = layer.sprite.no_of_warping_points,
            .accuracy = layer.sprite.warping_accuracy,
            .static_sprite = layer.sprite.mode == SpriteMode::kStatic,
            .rounding = vop.vop_rounding_type,
            .width = layer.width,
            .height = layer.height,
            .reference_x = layer.sprite.left_coordinate,
            .reference_y = layer.sprite.top_coordinate};
}

}  // namespace kvx::mpeg4
