// What the decoder objects of H.261, H.263 and MPEG-4 Visual have in common: life cycle, delivery and skipping.
#pragma once

#include "media/core/codec.h"
#include "media/h26x/decoding/output_queue.h"

namespace kvx::h26x {

/// Decides which B pictures are dropped to catch up; never two in a row.
struct SkipControl {
    bool skips_next_b_picture() {
        skipped_last = budget > 0 && !skipped_last;
        budget -= skipped_last;
        count += skipped_last;
        return skipped_last;
    }

    int budget = 0;
    int count = 0;
    bool skipped_last = false;
};

class PictureDecoderBase : public VideoDecoder {
public:
    Status Init(BaseCodecParams* params) override;
    /// Decodes at most one picture and delivers at most one. While pictures wait for delivery, input is consumed only
    /// as long as the decoder may decode ahead.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override;

    Status ResetSkipMode() override;
    Status SetSkipMode(int step) override;
    int SkippedFrameCount() override { return skip_control_.count; }

protected:
    /// Starts a new stream, whose first headers may be in `initial_data`. Those describe it in `stream_info_`.
    virtual Status start_stream(MediaData& initial_data) = 0;
    /// Consumes from `in`, and adds what it decodes to `output()`.
    virtual Status decode(MediaData& in) = 0;
    /// After a seek.
    virtual void restart_stream() = 0;
    virtual void end_stream() = 0;
    /// The picture that the caller gets to see in place of a decoded one.
    virtual const Picture& present(const Picture& picture) { return picture; }

    // A decoder whose pictures may still be decoding when they are in the output.
    /// Whether `decode` may take more input while pictures wait in the output, decoded or not: the caller's thread then
    /// keeps the decoder's threads busy while it delivers.
    virtual bool may_decode_ahead() { return false; }
    virtual bool is_decoded(const Picture&) const { return true; }
    virtual void wait_until_decoded(const Picture&) {}

    bool is_initialised() const { return output_.has_value(); }
    OutputQueue& output() { return *output_; }

    SkipControl skip_control_;

private:
    /// Whether the first picture of the output can wait while more is decoded, with the input at `input_time`.
    bool decodes_ahead(double input_time);
    Status deliver(MediaData* out);

    VideoDecoderParams params_;
    std::optional<OutputQueue> output_;
};

}  // namespace kvx::h26x
