// Puts a media-class video decoder behind the public codec interface.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/bridge/pending_frame.h"
#include "api/codec.h"
#include "api/video_frame.h"
#include "media/core/codec.h"

namespace kovix::codecs {

/// An adapter gives its names and `createDecoder`. The decoder lends each picture, which goes out in a `PendingFrame`
/// that is used again if nobody else holds it: it is copied in once, when someone asks for the bytes before the
/// decoder's next call, and not at all if the next block reads it in place. Or, if it can, the decoder decodes the
/// picture into a buffer that the adapter lends it, laid out as the output frames, which then goes out as it is. When
/// the pictures change their size or format, so does `outputInfo`.
///
/// A picture is damaged if it comes with `kDamaged` or a `frame_attribute` of 1. It is delivered either way, but
/// `process` fails on it if the settings turn concealment off.
class KvxVideoDecoder : public CodecBase {
public:
    ~KvxVideoDecoder() override;

    /// Both descriptions may be null. `params` may be `VideoDecoderParams`.
    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override;
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() override;
    bool isOpen() const override { return decoder_ != nullptr; }

    /// Forgets the stream so far.
    bool reset();

protected:
    KvxVideoDecoder(const char* name, const char* alias) : CodecBase(name, alias, CodecFlags::ProvidesOutputBuffer) {}

    virtual std::unique_ptr<kvx::VideoDecoder> createDecoder() = 0;
    /// For a decoder with settings of its own; `open` fills in the common ones. Null refuses, after `fail`.
    virtual std::unique_ptr<kvx::VideoDecoderParams> createDecoderParams(const CodecParams* params);
    /// Why the decoder answered that it can't decode the stream, where it can tell.
    virtual std::string unsupportedReason(const kvx::VideoDecoder&) const { return {}; }

private:
    /// Lends the decoder buffers of the output frames' layout, each used again once nobody else holds it.
    class FrameLender final : public kvx::PictureLender {
    public:
        std::shared_ptr<kvx::LentImage> lend(const kvx::VideoData& picture) override;
        /// The buffer whose samples `picture` describes in the layout of `frames`, if this lent it.
        MediaBuffer* holder_of(const kvx::VideoData& picture, const FrameLayout& frames) const;
        void forget() { buffers_.clear(); }

        std::optional<FrameLayout> layout;

    private:
        std::vector<Ref<MediaBuffer>> buffers_;
    };

    /// Records the decoder's status, with the reason for one that refuses the stream.
    bool reportOf(const kvx::VideoDecoder& decoder, kvx::Status status) const;
    bool deliverPicture(MediaSample& output);
    bool describePicture();
    /// Before the decoder's next call, which ends the life of its last picture.
    void settleFrame();

    std::unique_ptr<kvx::VideoDecoder> decoder_;
    kvx::VideoData picture_;
    std::optional<FrameLayout> layout_;
    FrameLender lender_;
    Ref<PendingFrame> pending_frame_;  ///< The last frame, while it may hold the decoder's picture.
    bool conceal_defects_ = true;
};

}  // namespace kovix::codecs
