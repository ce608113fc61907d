// The ways in which a linear PCM sample is stored, and the conversion to and from floats with full scale -1 to 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "corvana/stream_info.h"

namespace kovix::codecs {

struct SampleFormat {
    /// Little-endian.
    enum class Type { kU8, kU16, kU24, kS8, kS16, kS24, kS32, kF32, kF64 };

    /// The size comes from the bytes of a frame, so 20 bits in three bytes count as 24. None if it is not supported.
    static std::optional<SampleFormat> of(const AudioStreamInfo& info);

    /// Copies `count` samples and, for a big-endian format, reverses the bytes of each. `to` may be `from`.
    void swapIfBigEndian(const uint8_t* from, uint8_t* to, int count) const;

    // These two take little-endian samples that are aligned to their type.
    void toFloat(const uint8_t* from, std::span<float> to) const;
    /// Rounds and saturates, without dither. Changes `from`.
    void fromFloat(std::span<float> from, uint8_t* to) const;

    Type type = Type::kS16;
    int bytes = 2;
    bool big_endian = false;
};

}  // namespace kovix::codecs
