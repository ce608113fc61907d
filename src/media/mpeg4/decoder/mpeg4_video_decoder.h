// The MPEG-4 Visual decoder for rectangular 8-bit layers: the Simple and Advanced Simple tools, overlapped prediction,
// static sprites and the short video header.
#pragma once

#include "media/h26x/h263_coding/decoding/stream_decoder.h"
#include "media/mpeg4/decoder/layer_decoder.h"
#include "media/mpeg4/decoder/post_filter.h"

namespace kvx {

class MPEG4VideoDecoder final : public h26x::PictureDecoderBase {
public:
    KVX_CLASS_IDENTITY(MPEG4VideoDecoder, VideoDecoder);

    // A thread_count of 3 stays 3, while 0 or anything above 4 becomes 4; null params leave the
    // layer decoder's own count in place.
    Status Init(BaseCodecParams* params) override;

    // `Init` switches both filters off.
    Status SetPostFilter(bool deblock_y, bool deblock_cb, bool deblock_cr, int thr1, int thr2);
    Status SetDeringing(bool dering_y, bool dering_cb, bool dering_cr);

private:
    Status start_stream(MediaData& initial_data) override;
    Status decode(MediaData& in) override;
    void restart_stream() override;
    void end_stream() override;
    const h26x::Picture& present(const h26x::Picture& picture) override { return post_filter_.apply(picture); }
    bool may_decode_ahead() override;
    bool is_decoded(const h26x::Picture& picture) const override { return layer_decoder_.is_decoded(picture); }
    void wait_until_decoded(const h26x::Picture& picture) override { layer_decoder_.wait_until_decoded(picture); }

    // Until this holds, `decode` answers any status but kUnsupported with kNeedMoreInput, and a
    // broken header ends the call; afterwards `read_units` passes over such headers and keeps the
    // layer it has.
    bool has_format() const { return layer_decoder_.layer() || short_header_decoder_; }
    void detect_short_header(ByteSpan bytes);
    Status read_units(MediaData& in, bool decodes);
    Status read_header(uint8_t code, BitReader& bits);
    Status read_layer(BitReader& bits);

    // Has to be read before the layer, because `read_layer` parses with it and takes the
    // full-range flag from it.
    mpeg4::VisualObject visual_object_;
    mpeg4::LayerDecoder layer_decoder_;
    // Once set, it takes all input in place of `read_units`, until `end_stream` drops it.
    std::optional<h263::StreamDecoder> short_header_decoder_;
    mpeg4::PostFilter post_filter_;
};

std::unique_ptr<MPEG4VideoDecoder> mpeg4_video_decoder_new();

}  // namespace kvx
