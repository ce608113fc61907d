// The interfaces of all decoders, encoders and video filters, and their parameter records.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "media/core/memory_allocator.h"
#include "media/core/stream_records.h"
#include "media/core/video_data.h"

namespace kvx {

class BaseCodec;

struct BaseCodecParams : Identifiable {
    KVX_CLASS_IDENTITY(BaseCodecParams, Identifiable);

    MediaData* initial_data = nullptr;  ///< The decoder configuration or the stream's first data.
    MemoryAllocator* allocator = nullptr;
    int suggested_input_size = 0;  ///< Bytes; `GetInfo` writes both.
    int suggested_output_size = 0;
    int thread_count = 0;  ///< 0: one for each processor.
    int profile = 0;
    int level = 0;

    /// By the fields, as the settings that derive from these compare: the root of the identities holds none, and
    /// gives no objects of other kinds a comparison.
    bool operator==(const BaseCodecParams& other) const {
        const auto fields = [](const BaseCodecParams& params) {
            return std::tie(params.initial_data, params.allocator, params.suggested_input_size,
                            params.suggested_output_size, params.thread_count, params.profile, params.level);
        };
        return fields(*this) == fields(other);
    }
};

struct AudioCodecParams : BaseCodecParams {
    KVX_CLASS_IDENTITY(AudioCodecParams, BaseCodecParams);

    AudioStreamRecord input;
    AudioStreamRecord output;
    int frame_count = 0;
};

/// Lends a decoder memory for the pictures that it delivers, so that they need no copy on their way out.
class PictureLender {
public:
    /// An image for a picture of the geometry of `picture`, or null: the decoder then keeps the picture in its own
    /// memory. Called during `ProcessFrame`, on the caller's thread.
    virtual std::shared_ptr<LentImage> lend(const VideoData& picture) = 0;

protected:
    ~PictureLender() = default;
};

struct VideoDecoderParams : BaseCodecParams {
    KVX_CLASS_IDENTITY(VideoDecoderParams, BaseCodecParams);

    /// In `flags`: deliver pictures in display order.
    static constexpr int kReorder = 4;

    VideoStreamRecord info;
    int flags = 0;
    int trick_mode = 0;
    double playback_rate = 1.0;
    BaseCodec* post_processor = nullptr;  ///< Turns each decoded picture into the caller's output.
    /// For the decoders that can use it. It outlives the decoder.
    PictureLender* picture_lender = nullptr;
};

struct VideoEncoderParams : BaseCodecParams {
    KVX_CLASS_IDENTITY(VideoEncoderParams, BaseCodecParams);

    virtual Status ReadParamFile(const char* /*path*/) { return Status::kNotImplemented; }

    VideoStreamRecord info{.color_format = ColorFormat::kYuv420,
                           .aspect_width = 1,
                           .aspect_height = 1,
                           .frame_rate = VideoStreamRecord::kDefaultFrameRate};
    int encoded_frame_count = 0;
    int quality_measure = 51;

    bool operator==(const VideoEncoderParams&) const = default;
};

/// Driven by one thread at a time.
class BaseCodec : public Identifiable {
public:
    KVX_CLASS_IDENTITY(BaseCodec, Identifiable);

    /// Overrides call this. It installs the default allocator and refuses a supplied one.
    virtual Status Init(BaseCodecParams* params);
    /// Consumes from `in` and fills `out`. A null `in` asks for what the codec still holds. `kNeedMoreInput` means that
    /// nothing came out; `kDamaged` comes with a concealed picture.
    virtual Status ProcessFrame(MediaData* in, MediaData* out) = 0;
    virtual Status GetInfo(BaseCodecParams* params) = 0;
    virtual Status Close();
    /// Forgets the stream so far, as after a seek.
    virtual Status Reset() = 0;
    virtual Status SetParams(BaseCodecParams* params);

protected:
    /// Null outside `Init` to `Close`.
    MemoryAllocator* allocator() const { return allocator_.get(); }

private:
    std::unique_ptr<MemoryAllocator> allocator_;
};

class AudioCodec : public BaseCodec {
public:
    KVX_CLASS_IDENTITY(AudioCodec, BaseCodec);

    virtual Status GetDuration(float& seconds);
};

class VideoDecoder : public BaseCodec {
public:
    KVX_CLASS_IDENTITY(VideoDecoder, BaseCodec);

    /// Takes the stream description and the post-processor from a `VideoDecoderParams`.
    Status Init(BaseCodecParams* params) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status SetParams(BaseCodecParams* params) override;

    virtual Status ResetSkipMode() = 0;
    /// A positive step skips more pictures, a negative one fewer.
    virtual Status SetSkipMode(int step) = 0;
    virtual int SkippedFrameCount() = 0;
    /// Passes the last picture through `converter`, or else through the decoder's post-processor.
    virtual Status ConvertOutput(MediaData* out, BaseCodec* converter = nullptr);
    virtual Status GetUserData(MediaData* out);

    /// Why the decoder last refused the stream, as a sentence; empty where it tells no reason.
    const std::string& Refusal() const { return refusal_; }

protected:
    /// `return Refuse(Status::kInvalidStream, "...");`
    Status Refuse(Status status, std::string reason) {
        refusal_ = std::move(reason);
        return status;
    }
    void ForgetRefusal() { refusal_.clear(); }

    /// Hands `last_picture_` to the caller. Without a post-processor `out`, a `VideoData`, becomes a view of it that
    /// is valid until the decoder's next call.
    Status DeliverPicture(MediaData* out);

    VideoStreamRecord stream_info_;
    VideoData last_picture_;
    BaseCodec* post_processor_ = nullptr;
    PictureLender* picture_lender_ = nullptr;

private:
    std::string refusal_;
};

class VideoEncoder : public BaseCodec {
public:
    KVX_CLASS_IDENTITY(VideoEncoder, BaseCodec);

    /// Why the last `Init` refused its parameters, as a clause without a full stop; empty where it tells no reason.
    const std::string& Refusal() const { return refusal_; }

    /// A block in which a frame laid out as `layout`, whose planes are set but not its samples, lies where the encoder
    /// codes it from: the next frame that `ProcessFrame` is given in this block is taken without being copied. The
    /// same block until that frame comes; with `another`, a block beyond all those lent, for a frame after them, which
    /// may then be filled while the frames before it are coded. Frames come in the blocks in the order they were lent.
    /// A block is valid until the encoder is reset or closed. Empty where the encoder lends none.
    virtual std::span<uint8_t> LendFrame(const VideoData& /*layout*/, bool /*another*/) { return {}; }
    /// Has `taken` called on the caller's thread once `ProcessFrame` has taken its frame and before it codes it: from
    /// then on a block lent with `another` may be one that the frames before held. False where the encoder never
    /// calls it, and then forgets it.
    virtual bool WhenFrameTaken(std::function<void()> /*taken*/) { return false; }

protected:
    /// For `Init`, which calls `ForgetRefusal` first: `return Refuse(Status::kInvalidParams, "...");`
    Status Refuse(Status status, std::string reason) {
        refusal_ = std::move(reason);
        return status;
    }
    void ForgetRefusal() { refusal_.clear(); }

private:
    std::string refusal_;
};

}  // namespace kvx
