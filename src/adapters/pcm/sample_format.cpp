/*
 * Derives a sample format from a stream's description and converts samples between that format and
 * floats. Byte order is handled apart from the numbers: big-endian input has to pass through the
 * swap before the conversion to float, and big-endian output after the conversion from float.
 * Integers are scaled by half their range, and unsigned ones are also shifted by 1 so that their
 * midpoint becomes 0.
 */
#include "adapters/pcm/sample_format.h"

#include <cstring>

#include "api/audio_format.h"
#include "primitives/signal/byte_swap.h"
#include "primitives/signal/convert.h"

namespace kovix::codecs {
namespace {

using Type = SampleFormat::Type;

// Copies the bytes instead of casting the pointer, which keeps the read valid whatever the address
// and type of the buffer.
double read_double(const uint8_t* from, int index) {
    double sample;
    std::memcpy(&sample, from + 8 * index, 8);
    return sample;
}

bool is_unsigned(Type type) {
    return type == Type::kU8 || type == Type::kU16 || type == Type::kU24;
}

}  // namespace

std::optional<SampleFormat> SampleFormat::of(const AudioStreamInfo& info) {
    const int frame_bytes = pcm_frame_bytes(info);
    // The channel count is tested before the modulo, which would otherwise divide by zero. A frame
    // that doesn't split evenly among its channels has no whole sample size.
    if (info.streamType() != StreamType::Lpcm || info.channels() < 1 || frame_bytes % info.channels() != 0) return {};
    const int bytes = frame_bytes / info.channels();
    const bool big_endian = info.pcmFlags() & PcmFlags::BigEndian;

    // Both tables are indexed by the size less one: 6 bytes for 2 channels are 3 per sample, hence
    // `kS24`. Unsigned samples of four bytes have no entry and are refused.
    constexpr Type kUnsigned[] = {Type::kU8, Type::kU16, Type::kU24};
    constexpr Type kSigned[] = {Type::kS8, Type::kS16, Type::kS24, Type::kS32};
    // The float flag takes precedence, so the unsigned flag has no effect beside it.
    if (info.pcmFlags() & PcmFlags::Float) {
        if (bytes == 4) return SampleFormat{Type::kF32, bytes, big_endian};
        if (bytes == 8) return SampleFormat{Type::kF64, bytes, big_endian};
    } else if (info.pcmFlags() & PcmFlags::Unsigned) {
        if (bytes >= 1 && bytes <= 3) return SampleFormat{kUnsigned[bytes - 1], bytes, big_endian};
    } else if (bytes >= 1 && bytes <= 4) {
        return SampleFormat{kSigned[bytes - 1], bytes, big_endian};
    }
    return {};
}

void SampleFormat::swapIfBigEndian(const uint8_t* from, uint8_t* to, int count) const {
    // A little-endian format takes the value 1 and so reaches the plain copy, as do single bytes,
    // which have no order to reverse.
    switch (big_endian ? bytes : 1) {
        case 2: kvx::swap_bytes_u16(from, to, count); break;
        case 3: kvx::swap_bytes_u24(from, to, count); break;
        case 4: kvx::swap_bytes_u32(from, to, count); break;
        case 8:
            for (int index = 0; index < count; ++index) {
                uint64_t sample;
                std::memcpy(&sample, from + 8 * index, 8);
                sample = __builtin_bswap64(sample);
                std::memcpy(to + 8 * index, &sample, 8);
            }
            break;
        // `memmove`, because source and target may be the same buffer.
        default: std::memmove(to, from, static_cast<size_t>(count) * bytes);
    }
}

void SampleFormat::toFloat(const uint8_t* from, std::span<float> to) const {
    const auto count = static_cast<int>(to.size());
    float* floats = to.data();
    switch (type) {
        case Type::kU8: kvx::convert_u8_to_f32(from, floats, count); break;
        case Type::kU16: kvx::convert_u16_to_f32(reinterpret_cast<const uint16_t*>(from), floats, count); break;
        case Type::kU24: kvx::convert_u24_to_f32(from, floats, count); break;
        case Type::kS8: kvx::convert_s8_to_f32(reinterpret_cast<const int8_t*>(from), floats, count); break;
        case Type::kS16: kvx::convert_s16_to_f32(reinterpret_cast<const int16_t*>(from), floats, count); break;
        case Type::kS24: kvx::convert_s24_to_f32(from, floats, count); break;
        case Type::kS32:
            // A scale of 0 leaves the integer's value as it is, like the other conversions here,
            // so that the common scaling below applies to it too.
            kvx::convert_s32_to_f32_scaled(reinterpret_cast<const int32_t*>(from), floats, count, 0);
            break;
        // Floats already have their scale, so they return before the scaling below. Values beyond
        // -1 to 1 pass unchanged.
        case Type::kF32: std::memcpy(floats, from, to.size_bytes()); return;
        case Type::kF64:
            for (int index = 0; index < count; ++index) floats[index] = static_cast<float>(read_double(from, index));
            return;
    }
    // For 16 bits the step is 1/32768, so -32768 becomes -1 and 32767 just under 1. For unsigned 8
    // bits, 128 becomes 128/128 - 1 = 0. The shift reaches 31 for 32 bits, which needs the
    // unsigned 1.
    const float step = 1.0f / static_cast<float>(1u << (8 * bytes - 1));
    const float midpoint = is_unsigned(type) ? 1 : 0;
    for (float& sample : to) sample = sample * step - midpoint;
}

void SampleFormat::fromFloat(std::span<float> from, uint8_t* to) const {
    using namespace kvx;
    if (is_unsigned(type)) {
        // Moves -1 to 1 up to 0 to 2, the reverse of the midpoint in `toFloat`. It is done in
        // place, so the caller's buffer no longer holds the signal afterwards.
        for (float& sample : from) sample += 1;
    }
    const auto count = static_cast<int>(from.size());
    const float* floats = from.data();
    // The exponent of the step in `toFloat`: -15 for 16 bits, where 0.5 becomes 16384. Full scale
    // 1 would give 32768, which saturates to 32767.
    const int scale = 1 - 8 * bytes;
    constexpr RoundingMode kMode = RoundingMode::kNearestAway;
    switch (type) {
        case Type::kU8: convert_f32_to_u8_scaled(floats, to, count, kMode, scale); break;
        case Type::kU16: convert_f32_to_u16_scaled(floats, reinterpret_cast<uint16_t*>(to), count, kMode, scale); break;
        case Type::kU24: convert_f32_to_u24_scaled(floats, to, count, scale); break;
        case Type::kS8: convert_f32_to_s8_scaled(floats, reinterpret_cast<int8_t*>(to), count, kMode, scale); break;
        case Type::kS16: convert_f32_to_s16_scaled(floats, reinterpret_cast<int16_t*>(to), count, kMode, scale); break;
        case Type::kS24: convert_f32_to_s24_scaled(floats, to, count, scale); break;
        case Type::kS32: convert_f32_to_s32_scaled(floats, reinterpret_cast<int32_t*>(to), count, kMode, scale); break;
        // Neither float format is rounded or limited, so peaks above full scale are kept.
        case Type::kF32: std::memcpy(to, floats, from.size_bytes()); break;
        case Type::kF64:
            for (int index = 0; index < count; ++index) {
                const double sample = floats[index];
                std::memcpy(to + 8 * index, &sample, 8);
            }
            break;
    }
}

}  // namespace kovix::codecs
