/*
 * Wraps libvorbis's description of a stream. The three headers go through add_header in order,
 * each taken only when it is due; after that, advance turns packets into sample counts from the
 * sizes of neighbouring blocks, and describe reports the format. The speaker tables turn a channel
 * count into a layout mask and into places in interleaved PCM. VorbisEngine joins a stream to
 * libvorbis's working state and releases that state before the stream it refers to.
 */
#include "media/audio/vorbis/vorbis_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <numeric>
#include <string_view>
#include <utility>

namespace kvx {
namespace {

using Speakers = std::array<int, 8>;

// Vorbis I, 4.3.9. The order of more than eight channels is left to the application.
constexpr Speakers kSpeakers[] = {
    {kFrontCenter},
    {kFrontLeft, kFrontRight},
    {kFrontLeft, kFrontCenter, kFrontRight},
    {kFrontLeft, kFrontRight, kBackLeft, kBackRight},
    {kFrontLeft, kFrontCenter, kFrontRight, kBackLeft, kBackRight},
    {kFrontLeft, kFrontCenter, kFrontRight, kBackLeft, kBackRight, kLowFrequency},
    {kFrontLeft, kFrontCenter, kFrontRight, kSideLeft, kSideRight, kBackCenter, kLowFrequency},
    {kFrontLeft, kFrontCenter, kFrontRight, kSideLeft, kSideRight, kBackLeft, kBackRight, kLowFrequency},
};

// Each speaker is a flag of its own, so the sum is the mask; the unused entries of shorter rows
// are zero and add nothing.
constexpr auto kLayouts = [] {
    std::array<int, std::size(kSpeakers)> layouts{};
    for (size_t i = 0; i < layouts.size(); ++i)
        layouts[i] = std::accumulate(kSpeakers[i].begin(), kSpeakers[i].end(), 0);
    return layouts;
}();

}  // namespace

int vorbis_channel_layout(int channels) {
    return channels >= 1 && channels <= std::ssize(kLayouts) ? kLayouts[channels - 1] : 0;
}

std::span<const int> vorbis_channel_layouts() {
    return kLayouts;
}

ogg_packet packet_of(std::span<const uint8_t> bytes) {
    return {.packet = const_cast<uint8_t*>(bytes.data()), .bytes = std::ssize(bytes), .granulepos = -1};
}

std::vector<int> vorbis_channel_positions(int channels) {
    const int layout = vorbis_channel_layout(channels);
    std::vector<int> positions(channels);
    // A speaker's place is the number of layout flags below its own. With flags 1, 2 and 4 for
    // front left, right and center, three channels get the places 0, 2, 1. Without a layout the
    // channels keep their order.
    for (int i = 0; i < channels; ++i)
        positions[i] = layout ? std::popcount<unsigned>(layout & (kSpeakers[channels - 1][i] - 1)) : i;
    return positions;
}

VorbisStream::VorbisStream() {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
}

VorbisStream::~VorbisStream() {
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
}

bool VorbisStream::add_header(std::span<const uint8_t> packet) {
    ogg_packet header = packet_of(packet);
    header.b_o_s = header_count_ == 0;
    // Types 1, 3 and 5 fall due at counts 0, 1 and 2.
    const bool is_due = !has_headers() && !packet.empty() && packet[0] == 2 * header_count_ + 1;
    if (!is_due) return false;
    if (vorbis_synthesis_headerin(&info, &comment, &header) != 0) {
        // The setup header needs a comment header before it.
        ogg_packet none = packet_of(kVorbisNoComments);
        // Only the comment header has a substitute; a failed identification or setup header is
        // refused and the count stays put.
        if (header_count_ != 1 || vorbis_synthesis_headerin(&info, &comment, &none) != 0) return false;
        comments_lost_ = true;
    }
    // The rate is a long here, and describe narrows it to int.
    if (info.rate > INT_MAX) return false;
    ++header_count_;
    return true;
}

/// Vorbis I, 4.2
std::string VorbisStream::fault_of(std::span<const uint8_t> packet) const {
    constexpr std::array<std::string_view, kVorbisHeaderCount> kNames = {"identification", "comment", "setup"};
    // With all three read, the engine could not be built from them.
    if (has_headers()) return "The Vorbis setup header is damaged.";
    if (!is_vorbis_header(packet)) return std::string(kVorbisHeadersMissing);
    const std::string due(kNames[static_cast<size_t>(header_count_)]);
    // Another header whole, of type 1, 3 or 5 and the word "vorbis", stands where the one due is missing.
    constexpr std::string_view kWord = "vorbis";
    const size_t type = packet[0] / 2;
    // A size above six covers the type byte and the whole word, so the comparison stays within the
    // packet.
    if (type < kNames.size() && static_cast<int>(type) != header_count_ && packet.size() > kWord.size() &&
        std::equal(kWord.begin(), kWord.end(), packet.begin() + 1)) {
        return "The Vorbis " + due + " header is missing: the " + std::string(kNames[type]) +
               " header stands in its place.";
    }
    return "The Vorbis " + due + " header is damaged.";
}

int VorbisStream::advance(std::span<const uint8_t> packet) {
    const long size = block_size(packet);
    // Saved even when the packet tells no size, so that take_back then changes nothing.
    block_size_before_ = previous_block_size_;
    if (size == 0) return 0;
    const long previous = std::exchange(previous_block_size_, size);
    // Blocks of 256 and 2048 samples complete (256 + 2048) / 4 = 576 frames. At the start or after
    // rewind there is no block to overlap, hence 0.
    return previous ? static_cast<int>((previous + size) / 4) : 0;
}

long VorbisStream::block_size(std::span<const uint8_t> packet) {
    ogg_packet audio = packet_of(packet);
    // libvorbis answers an unreadable packet with a negative code, which becomes 0 here.
    return std::max(vorbis_packet_blocksize(&info, &audio), 0L);
}

AudioStreamRecord VorbisStream::describe() const {
    return {.channels = info.channels,
            .sample_rate = static_cast<int>(info.rate),
            .bit_rate = static_cast<int>(std::clamp<long>(info.bitrate_nominal, 0, INT_MAX)),
            .stream_type = AudioStreamType::kVorbis,
            .channel_mask = static_cast<uint32_t>(vorbis_channel_layout(info.channels))};
}

VorbisEngine::~VorbisEngine() {
    if (!started) return;
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
}

bool VorbisEngine::start(int (&init)(vorbis_dsp_state*, vorbis_info*)) {
    // Set before the block is made, so that the destructor releases dsp even if that second step
    // fails.
    started = init(&dsp, &stream.info) == 0;
    return started && vorbis_block_init(&dsp, &block) == 0;
}

}  // namespace kvx
