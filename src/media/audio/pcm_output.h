// Hands the channels of a decoded frame to the caller as interleaved 16-bit samples.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "media/core/media_data.h"
#include "media/core/stream_records.h"
#include "primitives/signal/convert.h"

namespace kvx {

/// Whether `out`, from where its data starts, has room for `samples` of each channel.
inline bool has_room_for_pcm(const MediaData& out, int channels, int samples) {
    return out.DataSize() + out.FreeSpace().size() >= channels * samples * sizeof(int16_t);
}

/// Appends `samples` of each channel, given on the 16-bit scale. There must be room.
template <int MaxSamplesInAll>
void append_pcm(MediaData& out, std::span<const float* const> channels, int samples) {
    const int count = static_cast<int>(channels.size());
    const size_t size = channels.size() * samples * sizeof(int16_t);
    if (uint8_t* free = out.FreeSpace().data(); reinterpret_cast<uintptr_t>(free) % alignof(int16_t) == 0) {
        convert_f32_planar_to_s16_interleaved(channels.data(), count, samples, reinterpret_cast<int16_t*>(free));
        out.SetDataSize(out.DataSize() + size);
        return;
    }
    std::array<int16_t, MaxSamplesInAll> pcm;  // the output lies at an odd address
    convert_f32_planar_to_s16_interleaved(channels.data(), count, samples, pcm.data());
    out.Append({reinterpret_cast<const uint8_t*>(pcm.data()), size});
}

/// Makes silence the data of `out`. There must be room.
inline void set_silent_pcm(MediaData& out, int channels, int samples) {
    out.SetDataSize(channels * samples * sizeof(int16_t));
    std::memset(out.DataStart(), 0, out.DataSize());
}

inline AudioStreamRecord pcm_record(int channels, int sample_rate, uint32_t channel_mask) {
    return {.channels = channels,
            .sample_rate = sample_rate,
            .bits_per_sample = 16,
            .stream_type = AudioStreamType::kPcm,
            .channel_mask = channel_mask};
}

}  // namespace kvx
