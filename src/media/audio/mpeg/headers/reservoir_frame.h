// The bit reservoir of layer III across a cut: the frames of a stream that begins at a later frame of another still
// find the main data that they take from the frames before it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/audio/mpeg/headers/frame_header.h"

namespace kvx::mpa {

/// How far back a frame may take its main data from: main_data_begin has 9 bits, and 8 in the syntax of the lower
/// sampling frequencies (ISO/IEC 11172-3 2.4.1.7, ISO/IEC 13818-3 2.4.1.7).
size_t reservoir_reach(const FrameHeader& header);

/// Of the layer III frames in front of the first frame that a stream presents, in their order, how many at their start
/// its decoder doesn't need. The first decodes whole behind the last of them alone, whose second granule fills the
/// synthesis filter bank and the overlap of the hybrid filter bank (ISO/IEC 11172-3 annex A.2, 2.4.3.4.10): that frame
/// takes its main data from main_data_begin bytes in front of its own main data area, in the areas of the frames before
/// it (2.4.3.4.1), and nothing of a frame ahead of those carries over. None where one is no layer III frame, or where
/// they hold less than it takes.
size_t frames_not_needed(std::span<const ByteSpan> frames);

/// Keeps the last main data of the frames that a stream leaves out at its start.
class ReservoirTail {
public:
    /// `frame`: the whole of a layer III frame left out.
    void leave_out(const FrameHeader& header, ByteSpan frame);
    /// The first frame kept, rewritten so that its main data area holds the tail before its own: its side information
    /// made silent, so that it takes nothing from the reservoir and decodes to silence, and its bit rate the lowest
    /// that holds both. The frames after it read what they read in the whole stream. Nothing where it is no layer III
    /// frame of a listed rate, where none of its stream was left out, or where no rate holds both.
    std::optional<std::vector<uint8_t>> carried_by(const FrameHeader& header, ByteSpan frame) const;

private:
    std::vector<uint8_t> tail_;
};

}  // namespace kvx::mpa
