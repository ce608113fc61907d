/*
 * Fits h263::StreamDecoder into the picture decoder base: a stream decoder is made when a stream
 * starts, with the syntax that the subtype picks, and dropped when it ends.
 */
#include "media/h26x/h263/decoding/h263_video_decoder.h"

#include "media/h26x/h263_coding/decoding/stream_decoder.h"

namespace kvx {
namespace {

class H263VideoDecoder final : public h26x::PictureDecoderBase {
public:
    std::string_view unsupported_tool() const { return stream_ ? stream_->unsupported_tool() : ""; }

private:
    Status start_stream(MediaData& initial_data) override {
        using Syntax = h263::StreamDecoder::Syntax;
        stream_.emplace(stream_info_.stream_subtype == kH263VariantSubtype ? Syntax::kVariant : Syntax::kStandard);
        // Initial data may be absent; the format is then filled in after a picture is decoded.
        return initial_data.DataSize() > 0 ? stream_->describe(initial_data.Data(), stream_info_) : Status::kOk;
    }

    Status decode(MediaData& in) override {
        KVX_TRY(stream_->decode(in, output(), skip_control_));
        stream_->format().complete(stream_info_);
        return Status::kOk;
    }

    // Needs a started stream, as stream_ isn't tested here.
    void restart_stream() override { stream_->restart(); }
    void end_stream() override { stream_.reset(); }

    std::optional<h263::StreamDecoder> stream_;
};

}  // namespace

std::unique_ptr<VideoDecoder> create_h263_video_decoder() {
    return std::make_unique<H263VideoDecoder>();
}

std::string_view h263_unsupported_tool(const VideoDecoder& decoder) {
    // The cast gives null for another kind of decoder, which ends in the empty answer.
    const auto* h263 = dynamic_cast<const H263VideoDecoder*>(&decoder);
    return h263 ? h263->unsupported_tool() : "";
}

}  // namespace kvx
