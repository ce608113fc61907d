// Decodes an H.263 stream picture by picture: its time line, its layers and the references of each type of picture.
// MPEG-4 Visual uses it for the short video header.
#pragma once

#include "media/h26x/decoding/picture_decoder_base.h"
#include "media/h26x/h263_coding/decoding/picture_decoder.h"

namespace kvx::h263 {

class StreamDecoder {
public:
    enum class Syntax {
        kStandard,
        kVariant,
        kShortVideoHeader,  ///< Baseline I and P pictures.
    };

    explicit StreamDecoder(Syntax syntax) : syntax_(syntax) {}

    /// The offset of the first picture start code at or after `from`, or `bytes.size()`.
    size_t find_picture(ByteSpan bytes, size_t from = 0) const;
    /// Describes the stream from the first picture in `bytes`, without decoding it.
    Status describe(ByteSpan bytes, VideoStreamRecord& record) const;

    /// Consumes one picture. Only those of the base layer reach `output`.
    Status decode(MediaData& in, h26x::OutputQueue& output, h26x::SkipControl& skip_control);
    /// After a seek. The references stay.
    void restart() { last_.reset(); }

    /// Of the base layer; without a size before its first picture.
    const PictureFormat& format() const { return format_; }
    /// What the last picture refused as unsupported is coded with, in words.
    std::string_view unsupported_tool() const { return unsupported_tool_; }

private:
    struct Layer {
        h26x::PictureRef current;
        h26x::PictureRef previous;
    };
    struct Moment {
        int64_t ticks = 0;
        int temporal_reference = 0;
    };

    Status parse_header(BitReader& bits, HeaderParser& parser, PictureHeader& header) const;
    int64_t advance_clock(const PictureHeader& header);
    void decode_picture(BitReader& bits, const PictureHeader& header, h26x::OutputQueue& output);
    h26x::PictureRef forward_reference(const PictureHeader& header);
    h26x::PictureRef backward_reference(const PictureHeader& header);

    Syntax syntax_;
    HeaderParser parser_;
    PictureFormat format_;
    h26x::PicturePool pool_;
    h26x::BlockEdgeStore edges_;
    std::array<Layer, kLayerLimit> layers_;
    std::optional<Moment> last_;  ///< The last picture that is no B picture,
    Moment before_last_;          ///< and the one before it.
    std::string_view unsupported_tool_;
    /// Pictures in a row whose headers read as a tool that isn't decoded here, passed over as damage up to a bound.
    static constexpr int kMostUnsupportedRun = 8;
    int unsupported_run_ = 0;
};

}  // namespace kvx::h263
