#include "media/mpeg4/encoder/sequence_headers.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "media/mpeg4/headers/start_codes.h"
#include "primitives/bitstream/start_code_writer.h"

namespace kvx::mpeg4 {
namespace {

constexpr int kSimpleObject = 1;
constexpr int kMainObject = 4;
constexpr int kAdvancedSimpleObject = 17;
constexpr int kMainProfile = 0x30;
constexpr int kAdvancedSimpleProfile = 0xF0;
/// What a level lets a stream ask of its decoder: the largest VOP (the VCV buffer), the VCV decoder's rate, the bit
/// rate, the VBV buffer in units of 16384 bits, the longest video packet in bits, and the largest sprite.
struct Level {
    uint8_t profile_and_level_indication;
    int macroblocks;
    int macroblocks_per_second;
    int kbit_per_second;
    int vbv_buffer_size;
    int video_packet_length;
    int sprite_macroblocks = 0;
};

// ISO/IEC 14496-2 Annex N, lowest first. Levels 0, 0b and 3b, which stand beside these with limits of their own on the
// tools and the packets, are written only where the host asks for them.
constexpr Level kSimpleLevels[] = {
    {0x01, 99, 1485, 64, 10, 2048},        {0x02, 396, 5940, 128, 40, 4096},
    {0x03, 396, 11880, 384, 40, 8192},     {0x04, 1200, 36000, 4000, 80, 16384},
    {0x05, 1620, 40500, 8000, 112, 16384}, {0x06, 3600, 108000, 12000, 248, 16384},
};
constexpr Level kAdvancedSimpleLevels[] = {
    {0xF1, 99, 2970, 128, 10, 2048},    {0xF2, 396, 5940, 384, 40, 4096},      {0xF3, 396, 11880, 768, 40, 4096},
    {0xF4, 792, 23760, 3000, 80, 8192}, {0xF5, 1620, 48600, 8000, 112, 16384},
};
constexpr Level kMainLevels[] = {
    {0x32, 396, 11880, 2000, 40, 8192, 1584},
    {0x33, 1620, 48600, 15000, 80, 16384, 6480},
    {0x34, 8160, 489600, 38400, 80, 16384, 65280},
};
/// The buffer of every level, and so the one for a level outside the tables.
constexpr int kLeastVbvBufferSize = 10;
constexpr int kVbvBufferUnit = 16384;
constexpr int kBitRateUnit = 400;
constexpr int kVbvOccupancyUnit = 64;

int64_t macroblocks_of(int width, int height) {
    return int64_t{(width + 15) / 16} * ((height + 15) / 16);
}

std::span<const Level> levels_of(int video_object_type_indication) {
    switch (video_object_type_indication) {
        case kMainObject: return kMainLevels;
        case kAdvancedSimpleObject: return kAdvancedSimpleLevels;
        default: return kSimpleLevels;
    }
}

/// A stream beyond the profile's levels is labelled with the highest of them. Without rate control the bit rate is
/// the quantisers' to decide, and only the size and the rate of pictures choose, and the size of a static sprite.
int lowest_level_kept(const Mpeg4EncoderSettings& settings, const VideoObjectLayer& layer) {
    const std::span<const Level> levels = levels_of(layer.video_object_type_indication);
    const int64_t macroblocks = macroblocks_of(layer.width, layer.height);
    const int64_t sprite_macroblocks =
        layer.sprite.mode == SpriteMode::kStatic ? macroblocks_of(layer.sprite.width, layer.sprite.height) : 0;
    const auto keeps = [&](const Level& level) {
        return macroblocks <= level.macroblocks &&
               macroblocks * settings.TimeResolution <=
                   int64_t{level.macroblocks_per_second} * settings.TimeIncrement &&
               (!settings.RateControl || settings.BitRate <= int64_t{level.kbit_per_second} * 1000) &&
               sprite_macroblocks <= level.sprite_macroblocks;
    };
    const auto kept = std::ranges::find_if(levels, keeps);
    return (kept == levels.end() ? levels.back() : *kept).profile_and_level_indication;
}

const Level* tabled_level(int profile_and_level_indication) {
    for (const auto levels : {std::span<const Level>(kSimpleLevels), std::span<const Level>(kAdvancedSimpleLevels),
                              std::span<const Level>(kMainLevels)})
        for (const Level& level : levels)
            if (level.profile_and_level_indication == profile_and_level_indication) return &level;
    return nullptr;
}

int vbv_buffer_size_of(int profile_and_level_indication) {
    const Level* level = tabled_level(profile_and_level_indication);
    return level ? level->vbv_buffer_size : kLeastVbvBufferSize;
}

std::optional<CodedQuantMatrix> matrix_of(int load, int count, CodedQuantMatrix weights) {
    if (!load) return std::nullopt;
    std::fill(weights.begin() + count, weights.end(), weights[count - 1]);
    return weights;
}

/// A zero ends the list where only repetitions would follow.
void write_matrix(const std::optional<CodedQuantMatrix>& matrix, BitWriter& bits) {
    bits.write_flag(matrix.has_value());
    if (!matrix) return;
    size_t count = matrix->size();
    while (count > 1 && (*matrix)[count - 2] == matrix->back()) --count;
    bits.write_bytes(std::span(*matrix).first(count));
    if (count < matrix->size()) bits.write(0, 8);
}

void write_marked(int value, int size, BitWriter& bits) {
    bits.write(value, size);
    bits.write_flag(true);
}

void write_identifier(int verid, BitWriter& bits) {
    bits.write_flag(true);
    bits.write(verid, 4);
    bits.write(1, 3);  // priority
}

void write_sprite(const Sprite& sprite, int verid, BitWriter& bits) {
    bits.write(static_cast<uint32_t>(sprite.mode), verid == 1 ? 1 : 2);
    if (sprite.mode == SpriteMode::kNone) return;
    if (sprite.mode == SpriteMode::kStatic)
        for (const int field : {sprite.width, sprite.height, sprite.left_coordinate, sprite.top_coordinate})
            write_marked(field, 13, bits);
    bits.write(sprite.no_of_warping_points, 6);
    bits.write(sprite.warping_accuracy, 2);
    bits.write_flag(sprite.brightness_change);
    if (sprite.mode == SpriteMode::kStatic) bits.write_flag(sprite.low_latency);
}

void write_layer(const VideoObjectLayer& layer, BitWriter& bits) {
    write_start_code(bits, start_code::kFirstVideoObjectLayer);
    bits.write_flag(layer.random_accessible_vol);
    bits.write(layer.video_object_type_indication, 8);
    write_identifier(layer.verid, bits);
    const int aspect_ratio_info = code_of_pixel_aspect_ratio(layer.pixel_aspect_ratio);
    bits.write(aspect_ratio_info, 4);
    if (aspect_ratio_info == kExtendedPar)
        bits.write(layer.pixel_aspect_ratio.width << 8 | layer.pixel_aspect_ratio.height, 16);
    bits.write_flag(true);  // vol_control_parameters
    bits.write(layer.chroma_format, 2);
    bits.write_flag(*layer.low_delay);
    bits.write_flag(layer.bit_rate != 0);  // vbv_parameters
    if (layer.bit_rate != 0) {
        write_marked(layer.bit_rate >> 15, 15, bits);
        write_marked(layer.bit_rate & 0x7FFF, 15, bits);
        write_marked(layer.vbv_buffer_size >> 3, 15, bits);
        bits.write(layer.vbv_buffer_size & 7, 3);
        write_marked(layer.vbv_occupancy >> 15, 11, bits);
        write_marked(layer.vbv_occupancy & 0x7FFF, 15, bits);
    }
    write_marked(0, 2, bits);  // Rectangular
    write_marked(layer.vop_time_increment_resolution, 16, bits);
    bits.write_flag(layer.fixed_vop_time_increment != 0);
    write_marked(layer.fixed_vop_time_increment, layer.fixed_vop_time_increment ? layer.vop_time_increment_bits() : 0,
                 bits);
    write_marked(layer.width, 13, bits);
    write_marked(layer.height, 13, bits);
    bits.write_flag(layer.interlaced);
    bits.write_flag(layer.obmc_disable);
    write_sprite(layer.sprite, layer.verid, bits);
    bits.write_flag(layer.not_8_bit);
    bits.write_flag(layer.quant_type);
    if (layer.quant_type) {
        write_matrix(layer.intra_quant_mat, bits);
        write_matrix(layer.nonintra_quant_mat, bits);
    }
    if (layer.verid != 1) bits.write_flag(layer.quarter_sample);
    bits.write_flag(true);  // complexity_estimation_disable
    bits.write_flag(layer.resync_marker_disable);
    bits.write_flag(layer.data_partitioned);
    if (layer.data_partitioned) bits.write_flag(layer.reversible_vlc);
    if (layer.verid != 1) bits.write(0, 2);  // newpred_enable, reduced_resolution_vop_enable
    bits.write_flag(layer.scalability);
    write_stuffing(bits);
}

}  // namespace

VideoObjectLayer layer_of(const Mpeg4EncoderSettings& settings) {
    const auto mode = static_cast<SpriteMode>(settings.sprite_enable);
    // Where no VOP is predicted from another, as with a static sprite or with intra VOPs alone, the layer states none
    // of the tools of prediction, which would call for a profile that has them.
    const bool is_predicted = mode != SpriteMode::kStatic && settings.IVOPdist != 1;
    VideoObjectLayer layer = {
        .random_accessible_vol = settings.IVOPdist == 1,
        .low_delay = settings.BVOPdist == 0,
        .vop_time_increment_resolution = settings.TimeResolution,
        .fixed_vop_time_increment = settings.TimeIncrement < settings.TimeResolution ? settings.TimeIncrement : 0,
        .width = settings.Width,
        .height = settings.Height,
        .interlaced = settings.interlaced != 0,
        .obmc_disable = settings.obmc_disable != 0 || !is_predicted,
        .quant_type = settings.quant_type != 0,
        .quarter_sample = settings.MEPrecision == 4 && is_predicted,
        .resync_marker_disable = !settings.ResyncMarkers,
        .data_partitioned = settings.data_partitioned != 0,
        .reversible_vlc = settings.data_partitioned && settings.reversible_vlc,
    };
    if (settings.par_width && settings.par_height) layer.pixel_aspect_ratio = {settings.par_width, settings.par_height};
    if (layer.quant_type) {
        layer.intra_quant_mat =
            matrix_of(settings.load_intra_quant_mat, settings.intra_quant_mat_count, settings.intra_quant_mat);
        layer.nonintra_quant_mat =
            matrix_of(settings.load_nonintra_quant_mat, settings.nonintra_quant_mat_count, settings.nonintra_quant_mat);
    }
    if (mode == SpriteMode::kStatic) {
        layer.sprite = {mode, settings.sprite_width, settings.sprite_height, settings.sprite_left_coordinate,
                        settings.sprite_top_coordinate};
        layer.sprite.brightness_change = settings.sprite_brightness_change != 0;
    }
    if (mode != SpriteMode::kNone) {
        layer.sprite.mode = mode;
        layer.sprite.no_of_warping_points = settings.no_of_sprite_warping_points;
        layer.sprite.warping_accuracy = settings.sprite_warping_accuracy;
    }
    layer.verid = layer.quarter_sample || mode == SpriteMode::kGmc ? 2 : 1;
    const bool is_advanced = layer.interlaced || layer.verid != 1 || layer.quant_type || settings.BVOPdist > 0;
    // Static sprites are a tool of the Main object, which has the others but quarter samples and GMC as well.
    layer.video_object_type_indication = mode == SpriteMode::kStatic ? kMainObject
                                         : is_advanced               ? kAdvancedSimpleObject
                                                                     : kSimpleObject;
    return layer;
}

int profile_and_level_of(const Mpeg4EncoderSettings& settings, const VideoObjectLayer& layer) {
    const bool is_main = layer.video_object_type_indication == kMainObject;
    const bool is_advanced = layer.video_object_type_indication == kAdvancedSimpleObject;
    const int given = settings.profile_and_level_indication;
    if (given == 0) return lowest_level_kept(settings, layer);
    // A level without a profile is one of the profile that the layer's tools need.
    if (given >= 16) return given;
    return is_main ? kMainProfile + given : is_advanced ? kAdvancedSimpleProfile + given : given;
}

int longest_video_packet(int profile_and_level_indication, int length) {
    const Level* level = tabled_level(profile_and_level_indication);
    // The packet's header stands beside what the encoder counts, and so do the marker between its partitions (up to
    // 19 bits) and its stuffing (up to a byte): that of a video packet has up to 23 bits of marker, 14 of macroblock
    // number, 5 of quantiser and one flag; that of a VOP without a sprite's trajectory about 72 bits.
    constexpr int kPacketHeader = 112;
    return level ? std::min(length, level->video_packet_length - kPacketHeader) : length;
}

void state_video_buffer(const Mpeg4EncoderSettings& settings, int profile_and_level_indication,
                        VideoObjectLayer& layer) {
    if (!settings.RateControl || settings.BitRate <= 0 || settings.short_video_header) return;
    layer.bit_rate = static_cast<int>((int64_t{settings.BitRate} + kBitRateUnit - 1) / kBitRateUnit);
    layer.vbv_buffer_size = vbv_buffer_size_of(profile_and_level_indication);
    layer.vbv_occupancy = layer.vbv_buffer_size * (kVbvBufferUnit / kVbvOccupancyUnit);
}

std::optional<VideoBuffer> video_buffer_of(const Mpeg4EncoderSettings& settings, const VideoObjectLayer& layer) {
    if (layer.bit_rate == 0) return std::nullopt;
    const int64_t arrival = int64_t{layer.bit_rate} * kBitRateUnit * settings.TimeIncrement / settings.TimeResolution;
    return VideoBuffer(int64_t{layer.vbv_buffer_size} * kVbvBufferUnit, arrival);
}

void write_sequence_headers(const VideoObjectLayer& layer, int profile_and_level_indication, bool video_range,
                            const std::optional<ColourDescription>& colour, BitWriter& bits) {
    write_start_code(bits, start_code::kVisualObjectSequence);
    bits.write(profile_and_level_indication, 8);

    write_start_code(bits, start_code::kVisualObject);
    write_identifier(layer.verid, bits);
    bits.write(1, 4);  // Video
    write_video_signal_type(bits, video_range, colour);
    write_stuffing(bits);
    write_start_code(bits, start_code::kFirstVideoObject);

    write_layer(layer, bits);
    write_start_code(bits, start_code::kUserData);
    for (const char letter : std::string_view("KovixCodecs")) bits.write(letter, 8);
}

void write_group_of_vop(int64_t second, bool closed, BitWriter& bits) {
    write_start_code(bits, start_code::kGroupOfVop);
    bits.write(static_cast<uint32_t>(second / 3600), 5);
    write_marked(static_cast<int>(second / 60 % 60), 6, bits);
    bits.write(static_cast<uint32_t>(second % 60), 6);
    bits.write_flag(closed);
    bits.write_flag(false);  // broken_link
    write_stuffing(bits);
}

}  // namespace kvx::mpeg4
