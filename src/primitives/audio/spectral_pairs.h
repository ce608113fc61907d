// Runs of spectral values whose magnitudes can exceed their codebook: by the escape sequences of AAC
// (ISO/IEC 14496-3, 4.6.3.3) or the linbits of MPEG audio layer III (ISO/IEC 11172-3, 2.4.2.7).
//
// They are inline, so that a caller's bit reader stays in registers. An odd last value is ignored. Writers take a
// BitWriter or a BitCounter.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "primitives/audio/spectral_code.h"
#include "primitives/dispatch/primitive_status.h"

namespace kvx {

/// In a codeword these magnitudes stand for themselves and all larger ones.
inline constexpr int kAacEscape = 16;
inline constexpr int kMp3Escape = 15;

/// If `value` is the escape mark, replaces it by what the escape sequence says. False if that exceeds thirteen bits.
inline bool read_aac_escape(BitReader& bits, int16_t& value) {
    if (std::abs(value) != kAacEscape) [[likely]]
        return true;
    constexpr int kTooManyOnes = 9;
    const int ones = bits.read_unary(false, kTooManyOnes);
    if (ones == kTooManyOnes) return false;
    const int magnitude = (kAacEscape << ones) + static_cast<int>(bits.read(ones + 4));
    value = static_cast<int16_t>(value < 0 ? -magnitude : magnitude);
    return true;
}

/// Reads the sign bit that follows a nonzero magnitude, from a BitReader or a CodeWindow.
template <typename Bits>
int16_t read_sign_of(Bits& bits, int magnitude) {
    return static_cast<int16_t>(magnitude != 0 && bits.read(1) ? -magnitude : magnitude);
}

/// The codeword of a pair whose magnitudes are limited to the code's escape mark.
inline Codeword limited_codeword(const int16_t* pair, const SpectralCode& code) {
    const auto limit = [&code](int value) {
        return static_cast<int16_t>(std::clamp(value, -code.largest(), code.largest()));
    };
    return code.codeword(std::array{limit(pair[0]), limit(pair[1])});
}

/// Codewords come from a window of the reader's bits; the few escape sequences are read from the reader itself.
inline PrimitiveStatus decode_vlc_escape_pairs_aac_s16(BitReader& bits, std::span<int16_t> values,
                                                       const SpectralCode& code) {
    CodeWindow window(bits, code.longest());
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        window.skip(code.read<2>(window.bits(), &values[i]));
        if (std::abs(values[i]) != kAacEscape && std::abs(values[i + 1]) != kAacEscape) [[likely]]
            continue;
        window.finish();
        if (!read_aac_escape(bits, values[i]) || !read_aac_escape(bits, values[i + 1]))
            return PrimitiveStatus::kBadCode;
        window.resume();
    }
    window.finish();
    return PrimitiveStatus::kOk;
}

/// The same from a table of magnitudes, whose symbols hold the second one in their low `element_bits` bits.
inline PrimitiveStatus decode_vlc_unsigned_escape_pairs_aac_s16(BitReader& bits, std::span<int16_t> values,
                                                                const VlcTable& magnitudes, int element_bits) {
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        const int32_t symbol = magnitudes.decode(bits);
        if (symbol == VlcTable::kInvalid) return PrimitiveStatus::kBadCode;
        values[i] = read_sign_of(bits, symbol >> element_bits);
        values[i + 1] = read_sign_of(bits, symbol & ((1 << element_bits) - 1));
        if (!read_aac_escape(bits, values[i]) || !read_aac_escape(bits, values[i + 1]))
            return PrimitiveStatus::kBadCode;
    }
    return PrimitiveStatus::kOk;
}

/// Magnitudes must not exceed 8191.
template <typename Sink>
void encode_vlc_escape_pairs_aac_s16(std::span<const int16_t> values, Sink& bits, const SpectralCode& code) {
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        bits.write_code(limited_codeword(&values[i], code));
        for (const int value : values.subspan(i, 2)) {
            const auto magnitude = static_cast<unsigned>(std::abs(value));
            if (magnitude < kAacEscape) continue;
            const int low_bits = static_cast<int>(std::bit_width(magnitude)) - 1;
            bits.write(~1u, low_bits - 3);
            bits.write(magnitude, low_bits);
        }
    }
}

inline int count_vlc_bits_escape_pairs_aac_s16(std::span<const int16_t> values, const SpectralCode& code) {
    BitCounter counter;
    encode_vlc_escape_pairs_aac_s16(values, counter, code);
    return static_cast<int>(counter.position());
}

/// `linbits` is at most 13.
inline void decode_vlc_linbits_pairs_mp3_s16(BitReader& bits, int linbits, std::span<int16_t> values,
                                             const SpectralCode& code) {
    CodeWindow window(bits, std::max(code.longest(), linbits));
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        const std::span<int16_t> pair = values.subspan(i, 2);
        const int length = code.read<2>(window.bits(), pair.data());
        if (std::abs(pair[0]) != kMp3Escape && std::abs(pair[1]) != kMp3Escape) [[likely]] {
            window.skip(length);
            continue;
        }
        // Linbits come before the sign of their value, so what the lookup took for signs is read again.
        window.skip(length - (pair[0] != 0) - (pair[1] != 0));
        for (int16_t& value : pair) {
            const int magnitude = std::abs(value);
            value = read_sign_of(
                window, magnitude == kMp3Escape ? magnitude + static_cast<int>(window.read(linbits)) : magnitude);
        }
    }
    window.finish();
}

/// The excess of each magnitude over 15 must fit `linbits` bits.
template <typename Sink>
void encode_vlc_linbits_pairs_mp3_s16(std::span<const int16_t> values, int linbits, Sink& bits,
                                      const SpectralCode& code) {
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        const Codeword word = limited_codeword(&values[i], code);
        const int signs = (values[i] != 0) + (values[i + 1] != 0);
        bits.write(word.code >> signs, word.length - signs);
        for (const int value : values.subspan(i, 2)) {
            if (std::abs(value) >= kMp3Escape) bits.write(std::abs(value) - kMp3Escape, linbits);
            if (value != 0) bits.write_flag(value < 0);
        }
    }
}

inline int count_vlc_bits_linbits_pairs_mp3_s16(std::span<const int16_t> values, int linbits,
                                                const SpectralCode& code) {
    BitCounter counter;
    encode_vlc_linbits_pairs_mp3_s16(values, linbits, counter, code);
    return static_cast<int>(counter.position());
}

}  // namespace kvx
