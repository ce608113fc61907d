#include "media/vp8/frame_header.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kvx::vp8 {
namespace {

// The 3-byte frame tag: the lowest bit is 0 on a key frame, the top 19 bits give the size of the first partition. A
// key frame goes on with the start code and two 16-bit little-endian fields, each a 14-bit size below a 2-bit scale.
constexpr size_t kTagSize = 3, kChunkSize = 10;

/// The boolean entropy decoder of RFC 6386 7.3, for the few fields of the frame header that it reads; past the end of
/// its bytes it reads zeros.
class BoolDecoder {
public:
    explicit BoolDecoder(ByteSpan bytes) : bytes_(bytes) { value_ = next() << 8 | next(); }

    bool read(uint32_t probability) {
        const uint32_t split = 1 + (((range_ - 1) * probability) >> 8), big_split = split << 8;
        const bool bit = value_ >= big_split;
        if (bit) {
            range_ -= split;
            value_ -= big_split;
        } else {
            range_ = split;
        }
        while (range_ < 128) {
            value_ <<= 1;
            range_ <<= 1;
            if (++bit_count_ == 8) {
                bit_count_ = 0;
                value_ |= next();
            }
        }
        return bit;
    }

    /// L(n) of 19.2: an unsigned n-bit literal, its most significant bit first, each bit at even odds.
    uint32_t literal(int bits) {
        uint32_t value = 0;
        while (bits-- > 0) value = value << 1 | (read(128) ? 1 : 0);
        return value;
    }

    /// A flag that, where set, is followed by a literal of `bits` and, where `signed_value`, its sign.
    void skip_flagged(int bits, bool signed_value) {
        if (read(128)) literal(bits + (signed_value ? 1 : 0));
    }

private:
    uint32_t next() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }

    ByteSpan bytes_;
    size_t at_ = 0;
    uint32_t value_ = 0, range_ = 255;
    int bit_count_ = 0;
};

/// The frame header (19.2) read up to log2_nbr_of_dct_partitions, and that field.
uint32_t log2_nbr_of_dct_partitions(BoolDecoder& header, bool key_frame) {
    if (key_frame) header.literal(2);  // color_space, clamping_type
    if (header.read(128)) {            // segmentation_enabled
        const bool update_map = header.read(128), update_data = header.read(128);
        if (update_data) {
            header.literal(1);                                         // segment_feature_mode
            for (int i = 0; i < 4; ++i) header.skip_flagged(7, true);  // quantizer_update_value
            for (int i = 0; i < 4; ++i) header.skip_flagged(6, true);  // loop_filter_update_value
        }
        if (update_map)
            for (int i = 0; i < 3; ++i) header.skip_flagged(8, false);  // segment_prob
    }
    header.literal(1 + 6 + 3);                                     // filter_type, loop_filter_level, sharpness_level
    if (header.read(128) && header.read(128)) {                    // loop_filter_adj_enable, mode_ref_lf_delta_update
        for (int i = 0; i < 8; ++i) header.skip_flagged(6, true);  // ref_frame and mb_mode deltas
    }
    return header.literal(2);
}

}  // namespace

std::optional<KeyFrameHeader> parse_key_frame_header(ByteSpan frame) {
    constexpr std::array<uint8_t, 3> kStartCode = {0x9d, 0x01, 0x2a};
    constexpr uint16_t kSizeMask = 0x3FFF;
    if (frame.size() < kChunkSize || (frame[0] & 1) != 0) return std::nullopt;
    if (!std::equal(kStartCode.begin(), kStartCode.end(), frame.begin() + kTagSize)) return std::nullopt;
    const uint16_t horizontal = load_le<uint16_t>(&frame[6]), vertical = load_le<uint16_t>(&frame[8]);
    return KeyFrameHeader{.width = horizontal & kSizeMask,
                          .height = vertical & kSizeMask,
                          .horizontal_scale = horizontal >> 14,
                          .vertical_scale = vertical >> 14};
}

std::optional<FramePartitions> find_partitions(ByteSpan frame) {
    if (frame.size() < kTagSize) return std::nullopt;
    const bool key_frame = (frame[0] & 1) == 0;
    const size_t first = key_frame ? kChunkSize : kTagSize;
    const size_t first_size = load_le24(frame.data()) >> 5;
    if (first > frame.size() || first_size > frame.size() - first) return std::nullopt;
    BoolDecoder header(frame.subspan(first, first_size));
    const size_t count = size_t{1} << log2_nbr_of_dct_partitions(header, key_frame);

    FramePartitions partitions{.first = {first, first_size}};
    const size_t table = first + first_size, table_size = 3 * (count - 1);
    if (table_size > frame.size() - table) return std::nullopt;
    size_t at = table + table_size;
    for (size_t i = 0; i + 1 < count; ++i) {
        const size_t size = load_le24(&frame[table + 3 * i]);
        if (size > frame.size() - at) return std::nullopt;
        partitions.tokens.push_back({at, size});
        at += size;
    }
    partitions.tokens.push_back({at, frame.size() - at});
    return partitions;
}

}  // namespace kvx::vp8
