// A frame or field that is ready for decoding: its slices with their reference lists. It shares nothing that changes
// with the thread that assembled it, so any thread can decode it.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "media/h264/picture_order.h"
#include "media/h264/slice_header.h"
#include "media/h264dec/pictures/frame.h"

namespace kvx::h264 {

/// An entry of a reference picture list.
struct ReferencePicture {
    /// Each id() is below this.
    static constexpr int kIdLimit = 128;

    const Frame* frame = nullptr;
    Structure structure = Structure::kFrame;
    OrderCounts order;
    uint8_t slot = 0;  ///< The frame's place in the decoded picture buffer, which it keeps while it is a reference.
    bool long_term = false;
    bool stand_in = false;  ///< The picture that the stream means is missing.

    int32_t order_count() const { return order.of(structure); }
    /// Tells the reference pictures apart, across lists, slices and pictures.
    uint8_t id() const { return static_cast<uint8_t>(2 * slot + parity_of(structure)); }
};

using ReferenceList = std::vector<ReferencePicture>;

struct Slice {
    SliceHeader header;
    std::shared_ptr<const Pps> pps;
    std::vector<uint8_t> payload;  ///< Without emulation prevention.
    size_t data_position = 0;      ///< Of slice_data() in the payload, in bits.
    std::array<ReferenceList, 2> lists;

    BitReader data() const {
        BitReader bits(payload);
        bits.seek(data_position);
        return bits;
    }
};

struct CodedPicture {
    std::shared_ptr<const Sps> sps;
    std::shared_ptr<Frame> frame;
    Structure structure = Structure::kFrame;
    bool mbaff = false;
    OrderCounts order;
    /// By first macroblock. A picture without slices stands for a missing one, and becomes grey.
    std::vector<Slice> slices;
    /// Keeps the frames of the slices' lists alive.
    std::vector<std::shared_ptr<const Frame>> references;
    /// What concealment copies from where a slice offers no reference; may be null.
    std::shared_ptr<const Frame> previous_frame;

    bool is_field() const { return structure != Structure::kFrame; }
    int height_in_mbs() const { return sps->frame_height_in_mbs / (is_field() ? 2 : 1); }
};

}  // namespace kvx::h264
