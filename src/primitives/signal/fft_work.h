// The FFT proper and its working memory, on which the complex, real and cosine transforms are built.
#pragma once

#include <cstddef>
#include <utility>

#include "primitives/signal/fft.h"

namespace kvx {

struct SplitComplex {
    float* re;
    float* im;
};

/// Two buffers of complex values, which the passes of an FFT read and write in turn. Codecs' sizes fit on the stack.
class FftWork {
public:
    explicit FftWork(int length) {
        // The gap keeps the four arrays from sharing cache sets, as a distance of a power of two would make them.
        const size_t pitch = static_cast<size_t>(length) + kGap;
        float* memory = local_;
        if (length > kLocalLength) {
            large_ = alloc_aligned<float>(4 * pitch);
            memory = large_.get();
            if (!memory) return;
        }
        data = {memory, memory + pitch};
        spare = {memory + 2 * pitch, memory + 3 * pitch};
    }

    FftWork(const FftWork&) = delete;
    FftWork& operator=(const FftWork&) = delete;

    bool allocated() const { return data.re != nullptr; }

    /// Exchanging real and imaginary parts before and after a forward transform makes it the inverse.
    void exchange_parts() { std::swap(data.re, data.im); }

    /// The spare buffer as one array of 2 * length floats. Valid while its parts are not exchanged.
    float* spare_floats() const { return spare.re; }

    SplitComplex data{};
    SplitComplex spare{};

private:
    static constexpr int kLocalLength = 1024;
    static constexpr int kGap = 16;

    alignas(64) float local_[4 * (kLocalLength + kGap)];
    AlignedArray<float> large_;
};

/// Replaces `work.data` by its unscaled forward transform.
KVX_PRIMITIVE(fft_passes, void(FftWork& work, const FftSpec& spec));

}  // namespace kvx
