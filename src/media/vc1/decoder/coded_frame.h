// One frame on its way through the decoder. Its headers are read in stream order; its slices can then be decoded on
// any thread.
#pragma once

#include "media/vc1/coding/motion_compensation.h"

namespace kvx::vc1 {

class CodedFrame {
public:
    /// A frame or a field.
    struct Picture {
        struct Slice {
            int first_row;
            std::shared_ptr<const PictureHeader> header;
            std::vector<uint8_t> bytes;
            size_t first_bit;
        };

        const PictureHeader& header() const { return *slices.front().header; }

        std::vector<Slice> slices;
        PictureReferences references;
    };

    explicit CodedFrame(const Sequence& sequence) : sequence_(sequence) {}

    /// These take a unit without its start code and emulation prevention. A field or slice that can't be used is left
    /// out, and is concealed later.
    Status start(ByteSpan unit, HeaderHistory& history);
    void add_field(ByteSpan unit);
    void add_slice(ByteSpan unit, HeaderHistory history);

    const PictureHeader& header() const { return pictures_.front().header(); }
    /// Of all its units, as they were given.
    size_t bytes() const { return bytes_; }
    /// The caller gives each its references, a forward one also to intra pictures.
    std::span<Picture> pictures() { return pictures_; }

    /// False when parts had to be concealed. `frame` is complete afterwards, whatever happens.
    bool decode(Frame& frame) const;

private:
    bool decode_picture(const Picture& picture, Frame& frame) const;
    /// Gives the first row that it could not decode.
    int decode_slice(const Picture& picture, const Picture::Slice& slice, int end_row, MacroblockGrid& grid,
                     Frame& frame) const;
    void conceal(const PictureHeader& header, const Reference& source, int first_row, int end_row, Frame& frame) const;

    Sequence sequence_;
    std::vector<Picture> pictures_;
    bool accepts_slices_ = true;
    bool has_lost_units_ = false;
    size_t bytes_ = 0;
};

}  // namespace kvx::vc1
