#include "media/audio/opus/multistream_packet.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "media/audio/opus/packet_duration.h"

namespace kvx::opus {
namespace {

constexpr uint8_t kStereoFlag = 0x04;

/// A frame length of one or two bytes (RFC 6716 3.2.1).
std::optional<size_t> read_length(ByteSpan packet, size_t& at) {
    constexpr int kTwoBytes = 252;
    if (at >= packet.size()) return std::nullopt;
    const size_t first = packet[at++];
    if (first < kTwoBytes) return first;
    if (at >= packet.size()) return std::nullopt;
    return first + 4 * size_t{packet[at++]};
}

/// The bytes of all frames of a packet of code 3 (3.2.5), whose second byte counts its frames and says whether they
/// vary in size and whether padding follows them. `at` moves past the padding's length and the frame lengths stated.
std::optional<size_t> code_3_frames(ByteSpan bytes, size_t& at, bool self_delimited) {
    if (at >= bytes.size()) return std::nullopt;
    const uint8_t count_byte = bytes[at++];
    const int count = count_byte & 0x3F;
    const bool varies = count_byte & 0x80, padded = count_byte & 0x40;
    if (count == 0) return std::nullopt;
    size_t padding = 0;
    for (uint8_t step = 255; padded && step == 255; padding += step == 255 ? 254 : step) {
        if (at >= bytes.size()) return std::nullopt;
        step = bytes[at++];
    }
    size_t stated = 0;
    const int lengths = varies ? (self_delimited ? count : count - 1) : (self_delimited ? 1 : 0);
    for (int i = 0; i < lengths; ++i) {
        const auto length = read_length(bytes, at);
        if (!length) return std::nullopt;
        stated += *length;
    }
    if (self_delimited) return (varies ? stated : count * stated) + padding;
    if (at + stated + padding > bytes.size()) return std::nullopt;
    const size_t rest = bytes.size() - at - stated - padding;
    if (!varies && rest % count != 0) return std::nullopt;
    return stated + rest + padding;
}

/// How many bytes a packet that begins `bytes` takes: where `self_delimited`, the packet whose framing states every
/// frame's length (Appendix B), else one that `bytes` hold whole (3.2). None where its framing doesn't fit.
std::optional<size_t> packet_size(ByteSpan bytes, bool self_delimited) {
    if (bytes.empty()) return std::nullopt;
    size_t at = 1;
    const int code = bytes[0] & 3;
    std::optional<size_t> frames;  // The bytes of all frames
    if (code == 0) {
        frames = self_delimited ? read_length(bytes, at) : bytes.size() - at;
    } else if (code == 1) {
        // Two frames of one size
        if (self_delimited) {
            if (const auto length = read_length(bytes, at)) frames = 2 * *length;
        } else if ((bytes.size() - at) % 2 == 0) {
            frames = bytes.size() - at;
        }
    } else if (code == 2) {
        // Two frames, the first of the length stated
        const auto first = read_length(bytes, at);
        if (!first) return std::nullopt;
        if (self_delimited) {
            if (const auto second = read_length(bytes, at)) frames = *first + *second;
        } else if (at + *first <= bytes.size()) {
            frames = bytes.size() - at;
        }
    } else {
        frames = code_3_frames(bytes, at, self_delimited);
    }
    if (!frames || at + *frames > bytes.size()) return std::nullopt;
    return at + *frames;
}

int samples_of(ByteSpan packet) {
    return packet_samples(packet[0], packet.size() > 1 ? packet[1] : 0);
}

}  // namespace

std::vector<StreamReading> stream_readings(ByteSpan packet) {
    std::vector<StreamReading> readings;
    if (packet.empty()) return readings;
    const int samples = samples_of(packet);
    StreamReading before{.samples = samples};  // Of the self-delimited packets so far
    for (size_t at = 0; at < packet.size() && before.streams < kMostStreams;) {
        const ByteSpan rest = packet.subspan(at);
        if (samples_of(rest) != samples) break;
        const bool stereo = rest[0] & kStereoFlag;
        if (packet_size(rest, false)) readings.push_back({before.streams + 1, before.stereo_streams + stereo, samples});
        const std::optional<size_t> size = packet_size(rest, true);
        if (!size) break;
        ++before.streams;
        before.stereo_streams += stereo;
        at += *size;
    }
    return readings;
}

void StreamCount::note(ByteSpan packet) {
    std::vector<StreamReading> readings = stream_readings(packet);
    if (std::exchange(noted_, true)) {
        // A coupled stream may code a packet in one channel, so the most that any packet codes in two counts.
        std::erase_if(readings, [&](StreamReading& reading) {
            const auto kept = std::ranges::find(readings_, reading.streams, &StreamReading::streams);
            if (kept == readings_.end()) return true;
            reading.stereo_streams = std::max(reading.stereo_streams, kept->stereo_streams);
            return false;
        });
    }
    readings_ = std::move(readings);
}

int StreamCount::channels() const {
    return readings_.empty() ? 0 : readings_.back().streams + readings_.back().stereo_streams;
}

}  // namespace kvx::opus
