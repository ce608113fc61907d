// The padding slot that keeps a stream at its stated bit rate (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3 2.4.2.3).
#pragma once

#include <cstdint>

#include "media/audio/mpeg/headers/frame_header.h"

namespace kvx::mpa {

/// At 44.1 kHz and its halves a frame of the stated rate is no whole number of slots: layer II at 128 kbit/s is
/// 417.96 bytes. Frames of the whole number alone would run 0.23 % behind it, and layer I at 128 kbit/s 2.4 %, so every
/// player that times a stream by its rate would play it short. The remainder runs on from frame to frame, and a frame
/// takes the padding slot when it has grown to a whole one: the stream never runs ahead of its rate, nor a slot behind.
class FramePadding {
public:
    explicit FramePadding(const FrameHeader& header)
        : share_(static_cast<int64_t>(header.samples_per_frame() / 8 / static_cast<int>(header.slot_size())) *
                 header.bit_rate() % header.sample_rate()),
          whole_(header.sample_rate()) {}

    /// The padding_bit of the next frame.
    bool next() {
        owed_ += share_;
        if (owed_ < whole_) return false;
        owed_ -= whole_;
        return true;
    }

private:
    int64_t share_;  ///< Of a slot that each frame owes, in sample_rate-ths.
    int64_t whole_;
    int64_t owed_ = 0;
};

}  // namespace kvx::mpa
