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

/// How many frames before a layer III frame of a stream of this sample rate and these channels hold main data that it
/// may take, at most: `reservoir_reach` over the main data area of the smallest frame, which is of the lowest bit rate
/// of its version (bitrate_index 1: 32 kbit/s, or 8 in the syntax of the lower sampling frequencies) and has a check
/// word. Nine frames of MPEG-1 at 48 kHz in stereo, and 255 of MPEG-2 at 24 kHz, whose frames hold a byte each; 0
/// for a rate of no version.
int reservoir_frames(int sample_rate, int channels);

/// How many frames before a frame of this layer its decoder decodes for that frame to decode whole, main data aside.
/// The synthesis filter bank windows each set of 32 subband samples with the 15 before it (ISO/IEC 11172-3 annex A.2):
/// a frame of layer I holds 12 sets, one of layer II 36. Layer III overlaps each granule of 18 sets with the one before
/// in its hybrid filter bank (2.4.3.4.10), so the granule before the frame's first decodes whole only behind another:
/// a frame holds two granules, and one in the syntax of the lower sampling frequencies (ISO/IEC 13818-3 2.4.1.7).
int frames_decoded_before(int layer, bool is_lsf);

/// Of the frames in front of the first frame that a stream presents, in their order, how many at their start its
/// decoder doesn't need: all but the last `frames_decoded_before`, and of layer III, those that hold none of their main
/// data, which each takes from main_data_begin bytes in front of its own main data area, in the areas of the frames
/// before it (ISO/IEC 11172-3 2.4.3.4.1); nothing of a frame ahead of those carries over. None where one of layer III
/// is no frame, or where they hold less than the last ones take.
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
