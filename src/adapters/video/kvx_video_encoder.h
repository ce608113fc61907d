// Puts a media-class video encoder behind the public codec interface.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "adapters/bridge/fraction.h"
#include "api/codec.h"
#include "api/picture_ends.h"
#include "media/core/codec.h"

namespace kovix::codecs {

/// An adapter gives its names, `createEncoder` and `createEncoderParams`. The encoder reads each frame where it lies,
/// in the input sample or in the decoder's picture that the sample still stands for, and writes straight into the
/// output sample; nothing is copied here.
class KvxVideoEncoderImpl : public CodecBase {
public:
    ~KvxVideoEncoderImpl() override;

    /// `input` describes the frames; `output`, which may be null, the stream that is wanted.
    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override;
    /// Consumes one frame, also when the encoder holds it back. A coded picture ends where its frame did.
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() override;
    bool isOpen() const override { return encoder_ != nullptr; }
    /// The media-class encoders behind this one read planar 4:2:0 pictures.
    Ref<StreamInfo> inputFor(const StreamInfo& coded) const override;

    /// The encoder's own picture, where it lends one.
    MediaBuffer* lendInputBuffer(bool another) override;
    bool whenInputTaken(std::function<void()> taken) override;

    /// Forgets the stream so far.
    bool reset();

protected:
    KvxVideoEncoderImpl(const char* name, const char* alias) : CodecBase(name, alias, CodecFlags::KnownOutputSize) {}

    virtual std::unique_ptr<kvx::VideoEncoder> createEncoder() = 0;
    /// Starts from `fill_kvx_encoder_video_info`. Null refuses, after `fail`.
    virtual std::unique_ptr<kvx::VideoEncoderParams> createEncoderParams(const VideoStreamInfo& input,
                                                                         const VideoStreamInfo* output,
                                                                         const CodecParams* params) = 0;
    /// Called first. May complete the codec's own copy of the input description, or refuse it with `return fail(...)`.
    virtual bool acceptInput(VideoStreamInfo& /*input*/, const CodecParams* /*params*/) { return true; }
    /// Whether the aspect that the encoder's `GetInfo` gives is that of the whole picture and not of a pixel.
    virtual bool reportsDisplayRatio() const { return false; }
    /// The most pictures a second that the stream's timing carries. Beyond it a job would make pictures without end.
    virtual double highestFrameRate(const kvx::VideoEncoderParams& /*record*/) const { return kHighestFrameRate; }
    /// The coding's name in a refusal of a bit rate below what copies of a still picture take, which a trial at open
    /// measures; none for an encoder that measures no such least.
    virtual const char* codingWithLeastBitRate() const { return nullptr; }
    /// For an encoder that codes progressive pictures only: `record`, or null after a refusal that names the scan.
    std::unique_ptr<kvx::VideoEncoderParams> progressiveOnly(std::unique_ptr<kvx::VideoEncoderParams> record);

private:
    bool carriesFrameRate(const kvx::VideoEncoderParams& record);
    bool keepsBitRate(const VideoStreamInfo& frames, const VideoStreamInfo* output, const CodecParams* params,
                      const kvx::VideoEncoderParams& record);
    bool refuseSettings(kvx::Status status, const kvx::VideoEncoderParams& record, std::string_view reason);
    bool prepareInputPicture(const VideoStreamInfo& input);
    bool describeOutput(kvx::VideoEncoder& encoder);
    bool readsInPlace(const MediaSample& input);
    kvx::Status encode(MediaSample* input, MediaSample& output);

    std::unique_ptr<kvx::VideoEncoder> encoder_;
    kvx::VideoData picture_;
    kvx::VideoData in_place_;             ///< Over a decoder's picture, for the length of one call.
    std::vector<Ref<MediaBuffer>> lent_;  ///< Over the encoder's pictures while they are lent.
    PictureEnds frame_ends_;
};

}  // namespace kovix::codecs
