/*
 * Turns the four header bytes into a `FrameHeader` and derives rates and sizes from it by table.
 * `parse_frame_header` refuses the codes that the tables have no entry for, so the derived values
 * rely on a header that came through it. Free-format frames have no computed size;
 * `free_format_frame_size` finds it by searching for the next header that `agrees`.
 */
#include "media/audio/mpeg/headers/frame_header.h"

namespace kvx::mpa {
namespace {

/// kbit/s by ID (0: lower sampling frequencies), layer - 1 and bitrate_index.
constexpr uint16_t kBitRates[2][3][15] = {
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    },
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    },
};

/// Of MPEG-1; MPEG-2 halves them and MPEG-2.5 halves them again.
constexpr int kSampleRates[3] = {44100, 48000, 32000};

}  // namespace

bool is_sample_rate(int sample_rate) {
    for (const int rate : kSampleRates)
        for (int version = 0; version < 3; ++version)
            if (sample_rate == rate >> version) return true;
    return false;
}

int FrameHeader::sample_rate() const {
    // The enumerators of `Version` serve as the shift, so their order matters: 44100 gives 22050
    // for kMpeg2 and 11025 for kMpeg25.
    return kSampleRates[sampling_frequency] >> static_cast<int>(version);
}

int FrameHeader::bit_rate() const {
    return 1000 * kBitRates[!is_lsf()][layer - 1][bitrate_index];
}

int FrameHeader::samples_per_frame() const {
    if (layer == 1) return 384;
    return layer == 3 && is_lsf() ? 576 : 1152;
}

size_t FrameHeader::frame_size() const {
    if (is_free_format()) return 0;
    const int slot_size = static_cast<int>(this->slot_size());
    // Counted in slots, since the division has to round down to whole slots before padding adds
    // one. Layer III of MPEG-1 at 128 kbit/s and 44.1 kHz: 1152 / 8 / 1 = 144, and 144 * 128000 /
    // 44100 = 417, or 418 with padding.
    const int slots = samples_per_frame() / 8 / slot_size * bit_rate() / sample_rate() + padding_bit;
    return static_cast<size_t>(slots * slot_size);
}

bool FrameHeader::continues(const FrameHeader& other) const {
    return version == other.version && layer == other.layer && sampling_frequency == other.sampling_frequency;
}

bool agrees(const FrameHeader& header, ByteSpan next, StreamFields fields) {
    if (next.size() < kComparedBytes) return false;
    const uint32_t word = uint32_t{next[0]} << 24 | next[1] << 16 | next[2] << 8;
    // The lowest byte of `word` stays zero, which does no harm because no `StreamFields` mask
    // reaches into it.
    return ((word ^ header.word) & static_cast<uint32_t>(fields)) == 0;
}

std::optional<size_t> free_format_frame_size(const FrameHeader& header, ByteSpan bytes) {
    for (size_t size = kHeaderSize; size <= kLargestFrameSize; size += header.slot_size()) {
        // Nothing means that more bytes could still show the size, unlike the 0 after the loop,
        // which says that the whole range was searched.
        if (size + kComparedBytes > bytes.size()) return std::nullopt;
        if (agrees(header, bytes.subspan(size), StreamFields::kFreeFormat)) return size;
    }
    return 0;
}

std::optional<size_t> free_format_frame_size(const FrameHeader& header, ByteSpan bytes, size_t known_size) {
    if (known_size == 0) return free_format_frame_size(header, bytes);
    // `known_size` leaves padding out, so this frame's own slot is added: 1044 becomes 1045 in
    // layer III.
    const size_t expected = known_size + header.padding_size();
    if (bytes.size() < expected + kComparedBytes) return std::nullopt;
    if (agrees(header, bytes.subspan(expected), StreamFields::kFreeFormat)) return expected;
    // The rate has changed only where the frame behind has the new size too, give or take its padding: chance headers
    // in other data stand at distances that vary.
    for (size_t size = kHeaderSize; size <= kLargestFrameSize; size += header.slot_size()) {
        if (size + kComparedBytes > bytes.size()) return std::nullopt;
        if (!agrees(header, bytes.subspan(size), StreamFields::kFreeFormat)) continue;
        // With just three bytes behind `size` this gives nothing, and the length check below then
        // asks for more.
        const std::optional<FrameHeader> next = parse_frame_header(bytes.subspan(size));
        // Takes this frame's padding off and puts the next one's on: a padded 1045 before an
        // unpadded frame predicts 1044.
        const size_t next_size = size - header.padding_size() + (next ? next->padding_size() : 0);
        if (size + next_size + kComparedBytes > bytes.size()) return std::nullopt;
        if (next && agrees(header, bytes.subspan(size + next_size), StreamFields::kFreeFormat)) return size;
    }
    // No other size was confirmed by two headers in a row, so the known one stands.
    return expected;
}

std::optional<FrameHeader> parse_frame_header(uint32_t word) {
    const auto field = [word](int lowest_bit, int width) {
        return static_cast<int>(word >> lowest_bit & ((1u << width) - 1));
    };
    const int version_code = field(19, 2);
    if (field(21, 11) != 0x7FF || version_code == 1) return std::nullopt;

    FrameHeader header;
    header.word = word;
    header.version = version_code == 3 ? Version::kMpeg1 : version_code == 2 ? Version::kMpeg2 : Version::kMpeg25;
    header.layer = 4 - field(17, 2);
    header.has_crc = !field(16, 1);
    header.bitrate_index = field(12, 4);
    header.sampling_frequency = field(10, 2);
    header.padding_bit = field(9, 1);
    header.private_bit = field(8, 1);
    header.mode = static_cast<Mode>(field(6, 2));
    header.mode_extension = field(4, 2);
    header.copyright = field(3, 1);
    header.original = field(2, 1);
    header.emphasis = field(0, 2);
    // These codes would index past the ends of `kBitRates` and `kSampleRates`.
    if (header.layer == 4 || header.bitrate_index == 15 || header.sampling_frequency == 3) return std::nullopt;
    return header;
}

std::optional<FrameHeader> parse_frame_header(ByteSpan bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    return parse_frame_header(load_be<uint32_t>(bytes.data()));
}

std::optional<std::vector<uint8_t>> silent_frame(const FrameHeader& like, int bitrate_index, size_t main_data) {
    // In the header word (ISO/IEC 11172-3 2.4.1.3): protection_bit, set where no check word follows, bitrate_index and
    // padding_bit.
    constexpr uint32_t kProtectionBit = 1u << 16, kBitrateIndexShift = 12,
                       kBitrateIndexMask = 0xFu << kBitrateIndexShift, kPaddingBit = 1u << 9;
    const uint32_t kept = (like.word & ~(kBitrateIndexMask | kPaddingBit)) | kProtectionBit;
    const std::optional<FrameHeader> header =
        parse_frame_header(kept | static_cast<uint32_t>(bitrate_index) << kBitrateIndexShift);
    // Index 0 falls out here too, as its frame size is 0. For MPEG-1 stereo at 44.1 kHz, index 1
    // gives 104 bytes, of which 104 - 36 = 68 are left for main data.
    if (!header || header->frame_size() < main_data_offset(*header) + main_data) return std::nullopt;
    std::vector<uint8_t> frame(header->frame_size());
    store_be<uint32_t>(frame.data(), header->word);
    return frame;
}

std::optional<SoundFrame> frame_at(ByteSpan bytes) {
    const std::optional<FrameHeader> header = parse_frame_header(bytes);
    if (!header) return std::nullopt;
    // The size comes from the header alone and may exceed `bytes`, so callers compare the two
    // before they slice.
    return SoundFrame{header->frame_size(), header->samples_per_frame(), header->sample_rate()};
}

}  // namespace kvx::mpa
