// What the filters of uncompressed video share: opening, and finding the frames in the samples' buffers.
#pragma once

#include "adapters/filters/frame_view.h"
#include "api/codec.h"
#include "primitives/dispatch/primitive_status.h"

namespace kovix::codecs {

class VideoFilter : public CodecBase {
public:
    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) final;
    /// Filters the first frame of the input into the room behind the output's data. A failure consumes nothing.
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() final;
    bool isOpen() const final { return open_; }

protected:
    explicit VideoFilter(const char* name) : CodecBase(name, nullptr, CodecFlags::KnownOutputSize) {}

    /// The filter's own part of `open`. The descriptions and formats are set.
    virtual bool configure(const CodecParams* params) = 0;
    /// Its own part of `close`.
    virtual void discardState() {}
    /// Its own part of `process`, once both buffers are known to be large enough.
    virtual bool filterSample(MediaSample& input, MediaSample& output);
    virtual bool filterFrame(const kvx::ConstImageView& input, const kvx::ImageView& output) = 0;

    const FrameFormat& inputFormat() const { return input_format_; }
    const FrameFormat& outputFormat() const { return output_format_; }
    kvx::ImageView inputFrame(const MediaSample& input) const;
    /// `inputFrame` to read, where it may lie in the picture of the decoder before, which is then not copied.
    kvx::ConstImageView inputPixels(const MediaSample& input) const;
    kvx::ImageView outputFrame(const MediaSample& output) const;
    /// Makes `outputFrame` part of the output's data.
    void appendFrame(MediaSample& output) const;

    /// Fails for a warning too, which means that the frame is not complete.
    bool succeeded(kvx::PrimitiveStatus status) const;

private:
    FrameFormat input_format_;
    FrameFormat output_format_;
    bool open_ = false;
};

}  // namespace kovix::codecs
