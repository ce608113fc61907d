#include "media/audio/mpeg/headers/info_header.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <string_view>

#include "primitives/bitstream/byte_cursor.h"

namespace kvx::mpa {
namespace {

constexpr uint32_t kHasFrames = 1, kHasBytes = 2, kHasTableOfContents = 4, kHasQuality = 8;
constexpr size_t kTableOfContentsSize = 100;
/// The name and the flags, the counts of frames and bytes, and the table.
constexpr size_t kMadeHeaderSize = 4 + 4 + 4 + 4 + kTableOfContentsSize;
/// Within the encoder's tag, which is 36 bytes long.
constexpr size_t kDelayOffset = 21, kMusicLengthOffset = 28, kMusicCrcOffset = 32, kTagCrcOffset = 34, kTagSize = 36;
/// Where the "VBRI" header begins, within the frame.
constexpr size_t kVbriOffset = 36;
/// Of the side information of a frame that holds the header, which is zero as written.
constexpr int kMostDamagedSideInfoBits = 4;
/// The encoders whose tag tells the delay and the padding in the fields at `kDelayOffset`.
constexpr std::string_view kEncoders[] = {"LAME", "Lavc", "Lavf"};

constexpr std::array<uint16_t, 256> kCrcTable = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? crc >> 1 ^ 0xA001 : crc >> 1;
        table[byte] = static_cast<uint16_t>(crc);
    }
    return table;
}();

// The count of bytes takes in the header's frame; that of frames leaves it out.
std::optional<int> rate_of_counts(const FrameHeader& header, ByteSpan frame, uint64_t frames, uint64_t bytes) {
    if (frames == 0 || bytes <= frame.size()) return std::nullopt;
    const uint64_t samples = frames * static_cast<uint64_t>(header.samples_per_frame());
    const uint64_t bits = (bytes - frame.size()) * 8 * static_cast<uint64_t>(header.sample_rate());
    const uint64_t rate = (bits + samples / 2) / samples;
    const uint64_t highest = uint64_t{kLargestFrameSize} * 8 * header.sample_rate() / header.samples_per_frame();
    if (rate > highest) return std::nullopt;
    return static_cast<int>(rate);
}

}  // namespace

std::optional<InfoHeader> parse_info_header(const FrameHeader& header, ByteSpan frame) {
    if (header.layer != 3) return std::nullopt;
    ByteCursor cursor(frame);
    cursor.skip(audio_data_offset(header));
    // The frame decodes to silence where the header isn't read: its side information is zero, with main_data_begin
    // and every granule's part2_3_length (ISO/IEC 11172-3 2.4.1.7). A frame of sound whose main data spells the name
    // there is sound. Damage may have set a few of those bits; sound sets far more, in its gains and lengths alone.
    const ByteSpan side_info = cursor.take(side_info_size(header));
    const auto set_bits = [](int sum, uint8_t byte) { return sum + std::popcount(byte); };
    if (cursor.overrun() || std::accumulate(side_info.begin(), side_info.end(), 0, set_bits) > kMostDamagedSideInfoBits)
        return std::nullopt;
    InfoHeader info;
    info.name_at = cursor.position();
    const uint32_t tag = cursor.be32();
    if (tag != fourcc("Xing") && tag != fourcc("Info")) return std::nullopt;

    const uint32_t flags = cursor.be32();
    const auto field = [&](uint32_t flag, size_t size) {
        const size_t at = cursor.position();
        if (!(flags & flag)) return size_t{0};
        cursor.skip(size);
        return cursor.overrun() ? size_t{0} : at;
    };
    info.frames_at = field(kHasFrames, 4);
    info.bytes_at = field(kHasBytes, 4);
    info.table_at = field(kHasTableOfContents, kTableOfContentsSize);
    field(kHasQuality, 4);
    const size_t tag_at = cursor.position();
    const ByteSpan encoder = cursor.take(kDelayOffset + 3);
    const auto named = [&](std::string_view name) {
        return encoder.size() >= name.size() && std::ranges::equal(encoder.first(name.size()), name);
    };
    if (!std::ranges::any_of(kEncoders, named)) return info;
    info.tag_at = tag_at;
    // Two 12-bit fields: the encoder's delay, then its padding.
    info.delay = encoder[kDelayOffset] << 4 | encoder[kDelayOffset + 1] >> 4;
    info.padding = (encoder[kDelayOffset + 1] & 0xF) << 8 | encoder[kDelayOffset + 2];
    return info;
}

std::optional<VbriHeader> parse_vbri_header(const FrameHeader& header, ByteSpan frame) {
    if (header.layer != 3) return std::nullopt;
    ByteCursor cursor(frame);
    cursor.skip(kVbriOffset);
    if (cursor.be32() != fourcc("VBRI")) return std::nullopt;
    cursor.skip(3 * 2);  // version, delay and quality
    VbriHeader vbri;
    vbri.bytes = cursor.be32();
    vbri.frames = cursor.be32();
    if (cursor.overrun()) return std::nullopt;
    return vbri;
}

std::optional<int> described_bit_rate(const FrameHeader& header, ByteSpan frame, const InfoHeader& info) {
    if (!info.frames_at || !info.bytes_at) return std::nullopt;
    return rate_of_counts(header, frame, load_be<uint32_t>(&frame[info.frames_at]),
                          load_be<uint32_t>(&frame[info.bytes_at]));
}

std::optional<int> described_bit_rate(const FrameHeader& header, ByteSpan frame, const VbriHeader& vbri) {
    return rate_of_counts(header, frame, vbri.frames, vbri.bytes);
}

std::optional<std::vector<uint8_t>> make_info_frame(const FrameHeader& first, std::optional<int> delay) {
    if (first.layer != 3 || first.is_free_format()) return std::nullopt;
    if (delay && (*delay < 0 || *delay > kLongestTaggedDelay)) return std::nullopt;
    const size_t size = kMadeHeaderSize + (delay ? kTagSize : 0);
    const auto made_at = [&](int bitrate_index) -> std::optional<std::vector<uint8_t>> {
        std::optional<std::vector<uint8_t>> made = silent_frame(first, bitrate_index, size);
        if (!made) return std::nullopt;
        std::vector<uint8_t>& frame = *made;
        const size_t at = main_data_offset(*parse_frame_header(frame));
        store_be<uint32_t>(&frame[at], fourcc("Xing"));
        store_be<uint32_t>(&frame[at + 4], kHasFrames | kHasBytes | kHasTableOfContents);
        if (delay) {
            // The tag is read by its name; of its fields, only the delay and those that `describe_frames` fills.
            uint8_t* const tag = &frame[at + kMadeHeaderSize];
            std::ranges::copy(kEncoders[0], tag);
            tag[kDelayOffset] = static_cast<uint8_t>(*delay >> 4);
            tag[kDelayOffset + 1] = static_cast<uint8_t>((*delay & 0xF) << 4);
        }
        return made;
    };
    // A stream of one rate stays one: a player may time it by the size of its frames.
    if (std::optional<std::vector<uint8_t>> frame = made_at(first.bitrate_index)) return frame;
    for (int index = 1; index <= kHighestBitrateIndex; ++index) {
        if (std::optional<std::vector<uint8_t>> frame = made_at(index)) return frame;
    }
    return std::nullopt;
}

void describe_frames(const InfoHeader& info, std::span<uint8_t> frame, const DescribedFrames& frames) {
    const uint64_t total = frame.size() + frames.bytes;
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
    if (frames.rate_varies) store_be<uint32_t>(&frame[info.name_at], fourcc(*frames.rate_varies ? "Xing" : "Info"));
    if (info.frames_at) store_be<uint32_t>(&frame[info.frames_at], frames.count);
    if (info.bytes_at) store_be<uint32_t>(&frame[info.bytes_at], length);
    if (info.table_at && frames.count > 0 && frames.offsets.size() == frames.count) {
        for (size_t percent = 0; percent < kTableOfContentsSize; ++percent) {
            const uint64_t offset = frame.size() + frames.offsets[percent * frames.count / kTableOfContentsSize];
            frame[info.table_at + percent] = static_cast<uint8_t>(std::min<uint64_t>(255, offset * 256 / total));
        }
    }
    if (!info.tag_at || frame.size() < info.tag_at + kTagSize) return;
    uint8_t* const tag = &frame[info.tag_at];
    if (frames.padding) {
        const int padding = std::clamp(*frames.padding, 0, 0xFFF);
        tag[kDelayOffset + 1] = static_cast<uint8_t>((tag[kDelayOffset + 1] & 0xF0) | padding >> 8);
        tag[kDelayOffset + 2] = static_cast<uint8_t>(padding);
    }
    store_be<uint32_t>(tag + kMusicLengthOffset, length);
    store_be<uint16_t>(tag + kMusicCrcOffset, frames.crc);
    InfoCrc crc;
    crc.update(frame.first(info.tag_at + kTagCrcOffset));
    store_be<uint16_t>(tag + kTagCrcOffset, crc.value());
}

void InfoCrc::update(ByteSpan bytes) {
    for (const uint8_t byte : bytes)
        register_ = static_cast<uint16_t>(register_ >> 8 ^ kCrcTable[(register_ ^ byte) & 0xFF]);
}

std::optional<SoundFrame> sound_frame_at(ByteSpan bytes) {
    std::optional<SoundFrame> frame = frame_at(bytes);
    if (frame && frame->size <= bytes.size() && is_header_frame(*parse_frame_header(bytes), bytes.first(frame->size)))
        frame->samples = 0;
    return frame;
}

}  // namespace kvx::mpa
