// Moving samples between one array per channel and frames of interleaved channels, bit for bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "primitives/signal/elementwise.h"
#include "primitives/signal/rounding.h"

namespace kvx {
namespace vec {

/// An error, the warning that an address is not 16-byte aligned, or success.
template <typename T, typename Frame>
PrimitiveStatus check_channels(const T* const* planes, int channels, int length, const Frame* frames) {
    // The pointer tables are tested first, since the loop below reads entries of planes; the
    // channel count must be at least 1 before it can size the span.
    if (!planes || !frames) return PrimitiveStatus::kNullPointer;
    if (channels < 1) return PrimitiveStatus::kBadChannelCount;
    if (length < 1) return PrimitiveStatus::kBadSize;
    // ORing the addresses keeps a low bit that is set in any one of them, so a single remainder at
    // the end tests them all. Frames at 0x1000 and a plane at 0x1008 leave 8, hence the warning.
    auto address_bits = reinterpret_cast<uintptr_t>(frames);
    for (const T* plane : std::span(planes, channels)) {
        if (!plane) return PrimitiveStatus::kNullPointer;
        address_bits |= reinterpret_cast<uintptr_t>(plane);
    }
    return address_bits % 16 == 0 ? PrimitiveStatus::kOk : PrimitiveStatus::kMisaligned;
}

/// dst[i * channels + c] = src[c][i]. The copy is complete after the misalignment warning too.
template <typename T>
PrimitiveStatus interleave(const T* const* src, int channels, int length, T* dst) {
    // A misalignment warning passes the test below and is handed back after the copy.
    const auto status = check_channels(src, channels, length, dst);
    if (failed(status)) return status;
    // Stereo goes frame by frame in one pass; the general branch would give the same samples. dst
    // may not share memory with a source: if it began at src[0], frame 0 would write dst[1] over
    // src[0][1] before that is read.
    if (channels == 2) {
        for (ptrdiff_t i = 0; i < length; ++i) {
            dst[2 * i] = src[0][i];
            dst[2 * i + 1] = src[1][i];
        }
    } else {
        // One pass for each channel, striding through the frames. The index is a ptrdiff_t because
        // i * channels can outgrow an int: 8 channels of 300,000,000 samples reach 2.4 billion.
        for (int c = 0; c < channels; ++c)
            for (ptrdiff_t i = 0; i < length; ++i) dst[i * channels + c] = src[c][i];
    }
    return status;
}

/// dst[c][i] = src[i * channels + c]. The copy is complete after the misalignment warning too.
template <typename T>
PrimitiveStatus deinterleave(const T* src, int channels, int length, T* const* dst) {
    const auto status = check_channels<T>(dst, channels, length, src);
    if (failed(status)) return status;
    if (channels == 2) {
        for (ptrdiff_t i = 0; i < length; ++i) {
            dst[0][i] = src[2 * i];
            dst[1][i] = src[2 * i + 1];
        }
    } else {
        // The first pass already writes all of dst[0], so the arrays may not lie over src. With
        // three channels and dst[0] at src, it would put src[3] into src[1], which channel 1 has
        // yet to read.
        for (int c = 0; c < channels; ++c)
            for (ptrdiff_t i = 0; i < length; ++i) dst[c][i] = src[i * channels + c];
    }
    return status;
}

// The standard lets an array of std::complex be read as alternating real and imaginary parts, so
// splitting is deinterleaving two channels, with re as channel 0 and im as channel 1.
template <typename T>
PrimitiveStatus split_complex(const std::complex<T>* src, T* re, T* im, int n) {
    if (const auto status = check(n, src, re, im); failed(status)) return status;
    T* const parts[] = {re, im};
    deinterleave(reinterpret_cast<const T*>(src), 2, n, parts);
    // The status of deinterleave is dropped, so arrays off a 16-byte boundary give kOk here and
    // not the warning.
    return PrimitiveStatus::kOk;
}

template <typename T>
PrimitiveStatus join_complex(const T* re, const T* im, std::complex<T>* dst, int n) {
    return map(
        dst, n, [](T a, T b) { return std::complex(a, b); }, re, im);
}

// real_part and imag_part are overloaded for both kinds of complex number, so that extract_real
// and extract_imag need only one body each.
template <typename T>
T real_part(std::complex<T> z) {
    return z.real();
}

template <typename T>
T imag_part(std::complex<T> z) {
    return z.imag();
}

template <typename T>
T real_part(IntegerComplex<T> z) {
    return z.re;
}

template <typename T>
T imag_part(IntegerComplex<T> z) {
    return z.im;
}

// The overload of real_part follows from the element type Complex, while T is the type stored.
template <typename Complex, typename T>
PrimitiveStatus extract_real(const Complex* src, T* dst, int n) {
    return map(
        dst, n, [](Complex z) { return real_part(z); }, src);
}

template <typename Complex, typename T>
PrimitiveStatus extract_imag(const Complex* src, T* dst, int n) {
    return map(
        dst, n, [](Complex z) { return imag_part(z); }, src);
}

/// The parts into complex elements; the joins of one part leave the other zero.
template <typename Complex, typename T>
PrimitiveStatus join_parts(const T* re, const T* im, Complex* dst, int n) {
    return map(
        dst, n,
        [](T a, T b) {
            // Braces refuse a narrowing conversion at compile time, so the parts must fit the
            // element type without loss.
            return Complex{a, b};
        },
        re, im);
}

template <typename Complex, typename T>
PrimitiveStatus real_to_complex(const T* re, Complex* dst, int n) {
    return map(
        dst, n,
        [](T a) {
            return Complex{a, T{}};
        },
        re);
}

template <typename Complex, typename T>
PrimitiveStatus imag_to_complex(const T* im, Complex* dst, int n) {
    return map(
        dst, n,
        [](T b) {
            // The zero comes first because the real part does: 5 becomes {0, 5}, where
            // real_to_complex gives {5, 0}.
            return Complex{T{}, b};
        },
        im);
}

}  // namespace vec

// These are function pointers with their element types fixed, so callers name no template
// arguments.
inline constexpr auto extract_real_complex_f64 = vec::extract_real<std::complex<double>, double>;
inline constexpr auto extract_real_complex_f32 = vec::extract_real<Complex32, float>;
inline constexpr auto extract_imag_complex_f32 = vec::extract_imag<Complex32, float>;
inline constexpr auto extract_real_complex_s16 = vec::extract_real<ComplexS16, int16_t>;
inline constexpr auto extract_imag_complex_s16 = vec::extract_imag<ComplexS16, int16_t>;
inline constexpr auto join_complex_f64 = vec::join_parts<std::complex<double>, double>;
inline constexpr auto join_complex_f32 = vec::join_parts<Complex32, float>;
inline constexpr auto join_complex_s16 = vec::join_parts<ComplexS16, int16_t>;
inline constexpr auto real_to_complex_f32 = vec::real_to_complex<Complex32, float>;
inline constexpr auto imag_to_complex_f32 = vec::imag_to_complex<Complex32, float>;
inline constexpr auto real_to_complex_s16 = vec::real_to_complex<ComplexS16, int16_t>;
inline constexpr auto imag_to_complex_s16 = vec::imag_to_complex<ComplexS16, int16_t>;

inline constexpr auto interleave_s32 = vec::interleave<int32_t>;
inline constexpr auto interleave_f32 = vec::interleave<float>;
inline constexpr auto deinterleave_s16 = vec::deinterleave<int16_t>;
inline constexpr auto deinterleave_s32 = vec::deinterleave<int32_t>;
inline constexpr auto deinterleave_f32 = vec::deinterleave<float>;
inline constexpr auto split_complex_f32 = vec::split_complex<float>;

}  // namespace kvx
