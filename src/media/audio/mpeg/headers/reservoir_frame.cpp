/*
 * Bridges a cut in a layer III stream, whose frames may take main data from the frames before
 * them. `frames_not_needed` follows main_data_begin backwards from the last frames to tell how
 * many at the start can go. `ReservoirTail` serves a cut that has already lost such data:
 * `leave_out` takes the dropped frames in stream order and keeps the newest bytes within reach,
 * then `carried_by` packs them into a silent frame that replaces the first one kept.
 */
#include "media/audio/mpeg/headers/reservoir_frame.h"

#include <algorithm>

namespace kvx::mpa {
size_t reservoir_reach(const FrameHeader& header) {
    return header.is_lsf() ? 255 : 511;
}

int reservoir_frames(int sample_rate, int channels) {
    for (const Version version : {Version::kMpeg1, Version::kMpeg2, Version::kMpeg25}) {
        for (int sampling_frequency = 0; sampling_frequency < 3; ++sampling_frequency) {
            const FrameHeader smallest = {.version = version,
                                          .layer = 3,
                                          .has_crc = true,
                                          .bitrate_index = 1,
                                          .sampling_frequency = sampling_frequency,
                                          .mode = channels == 1 ? Mode::kSingleChannel : Mode::kStereo};
            if (smallest.sample_rate() != sample_rate) continue;
            const size_t main_data = smallest.frame_size() - main_data_offset(smallest);
            // Rounds up, since a frame with a single byte in reach counts whole: at 48 kHz in
            // stereo a frame of 96 bytes has 58 for main data, and (511 + 57) / 58 = 9.
            return static_cast<int>((reservoir_reach(smallest) + main_data - 1) / main_data);
        }
    }
    return 0;
}

int frames_decoded_before(int layer, bool is_lsf) {
    constexpr int kWindowedSets = 15, kLayer1Sets = 12;
    // The 15 earlier sets round up to whole frames: (15 + 12 - 1) / 12 = 2.
    if (layer == 1) return (kWindowedSets + kLayer1Sets - 1) / kLayer1Sets;
    return layer == 3 && is_lsf ? 2 : 1;
}

size_t frames_not_needed(std::span<const ByteSpan> frames) {
    // The last frame settles layer and version for the whole run; without a readable one, 0 keeps
    // everything.
    const std::optional<FrameHeader> last = frames.empty() ? std::nullopt : parse_frame_header(frames.back());
    if (!last) return 0;
    const auto decoded = static_cast<size_t>(frames_decoded_before(last->layer, last->is_lsf()));
    if (frames.size() < decoded) return 0;
    if (last->layer != 3) return frames.size() - decoded;
    const auto main_data_size = [](ByteSpan frame) -> std::optional<size_t> {
        const std::optional<FrameHeader> header = parse_frame_header(frame);
        if (!header || header->layer != 3 || frame.size() <= main_data_offset(*header)) return std::nullopt;
        return frame.size() - main_data_offset(*header);
    };
    // Where the main data of the frame at `index` begins: that frame, or one before it; nothing where the frames
    // before hold less than it takes.
    const auto first_needed = [&](size_t index) -> std::optional<size_t> {
        const ByteSpan frame = frames[index];
        if (!main_data_size(frame)) return std::nullopt;
        // main_data_begin opens the side information: 9 bits, and 8 in the syntax of the lower sampling frequencies.
        const FrameHeader header = *parse_frame_header(frame);
        const size_t at = audio_data_offset(header);
        // The 9 bits are the first byte and the top bit of the second: 0x05, 0x80 gives 5 * 2 + 1
        // = 11.
        const size_t begin = header.is_lsf() ? frame[at] : size_t{frame[at]} << 1 | frame[at + 1] >> 7;
        size_t reached = 0;
        // With begin = 100 and areas of 60 and then 58 bytes in front, the sum goes 60, 118 and
        // stops two frames back. A begin of 0 skips the loop, and the frame needs none but itself.
        for (size_t kept = index; kept > 0 && reached < begin; --kept) {
            const std::optional<size_t> size = main_data_size(frames[kept - 1]);
            if (!size) return std::nullopt;
            reached += *size;
            if (reached >= begin) return kept - 1;
        }
        return begin == 0 ? std::optional(index) : std::nullopt;
    };
    size_t needed = frames.size();
    for (size_t index = frames.size() - decoded; index < frames.size(); ++index) {
        const std::optional<size_t> first = first_needed(index);
        if (!first) return 0;
        // An earlier one of the last frames may reach back further than the final one, so the
        // smallest index counts.
        needed = std::min(needed, *first);
    }
    return needed;
}

void ReservoirTail::leave_out(const FrameHeader& header, ByteSpan frame) {
    const size_t at = main_data_offset(header);
    if (header.layer != 3 || frame.size() <= at) return;
    tail_.insert(tail_.end(), frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end());
    const size_t reach = reservoir_reach(header);
    // No later frame can point further back than this, so older bytes are dropped from the front.
    if (tail_.size() > reach) tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(reach));
}

std::optional<std::vector<uint8_t>> ReservoirTail::carried_by(const FrameHeader& header, ByteSpan frame) const {
    const size_t own_at = main_data_offset(header);
    if (header.layer != 3 || header.is_free_format() || tail_.empty() || frame.size() < own_at) return std::nullopt;
    const ByteSpan own = frame.subspan(own_at);
    for (int index = header.bitrate_index; index <= kHighestBitrateIndex; ++index) {
        std::optional<std::vector<uint8_t>> carrier = silent_frame(header, index, tail_.size() + own.size());
        if (!carrier) continue;
        // The silent side information takes no main data; what lies in front of the tail is ancillary.
        const auto tail_at = carrier->end() - static_cast<std::ptrdiff_t>(tail_.size() + own.size());
        // Tail and own data end flush with the frame, because the next frame counts
        // main_data_begin back from there; a gap would shift all that it reads.
        std::ranges::copy(own, std::ranges::copy(tail_, tail_at).out);
        return carrier;
    }
    return std::nullopt;
}

}  // namespace kvx::mpa
