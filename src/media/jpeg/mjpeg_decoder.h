// Motion JPEG: one JPEG image for each frame, or one for each field.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/core/codec.h"
#include "media/jpeg/jpeg_decoder.h"
#include "media/video/workers.h"
#include "primitives/memory/spares.h"

namespace kvx {

/// Delivers 4:2:2 images as YUY2, grey and the other YCbCr samplings that a planar format holds (4:4:4, 4:2:0, 4:1:1)
/// in that format, all at full range, and the rest as BGR24. Images of half the height that the stream declares are
/// fields, and are woven in pairs.
///
/// On several threads a frame whose image stands alone (one scan, nothing but its end after it) is decoded in the
/// background, and a few frames are in flight at once; the others are decoded on the caller's thread, in turn.
class MJPEGVideoDecoder : public VideoDecoder {
public:
    ~MJPEGVideoDecoder() override;

    Status Init(BaseCodecParams* params) override;
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status Close() override;
    Status Reset() override;

    Status ResetSkipMode() override { return Status::kNotImplemented; }
    Status SetSkipMode(int) override { return Status::kNotImplemented; }
    int SkippedFrameCount() override { return 0; }

private:
    /// A frame on its way out, in the order of the input.
    struct Pending {
        std::unique_ptr<VideoData> picture;
        Status status = Status::kOk;
        bool is_decoded = false;                     ///< Guarded by `mutex_`, as are `picture` and `status` until then.
        double time = kNoTime;                       ///< Of an image that gives no picture
        std::string size_refusal;                    ///< Where the image was refused for its size
        bool unsupported = false;                    ///< Whether its headers read as a process not decoded here
        std::vector<uint8_t> bytes;                  ///< Of an image that is decoded in the background,
        std::unique_ptr<jpeg::CJPEGDecoder> reader;  ///< by this, which has the tables of the images before it.
    };

    /// Starts decoding `in` in the background or decodes it now. Gives false while a frame has only its first field.
    bool take(MediaData& in);
    /// Until the oldest frame in flight is decoded; there is one.
    void wait_for_front();
    /// Starts decoding `in` in the background if its image stands alone.
    bool start_alone(MediaData& in);
    void decode_alone(Pending& pending) const;
    /// Decodes `in` on this thread. Gives false while a frame has only its first field.
    bool decode_in_turn(MediaData& in);
    Status decode_image(MediaData& in);
    /// Gives `frame` this geometry and memory for its samples: lent memory if `borrow` and the lender has some.
    Status prepare_frame(VideoData& frame, int width, int height, ColorFormat format, bool borrow = false);
    std::unique_ptr<VideoData> spare_picture();
    Status deliver(MediaData* out);
    void finish_jobs();

    std::optional<jpeg::CJPEGDecoder> decoder_;
    int declared_height_ = 0;
    std::optional<int> second_field_parity_;  ///< While a frame has only its first field.
    bool damaged_ = false;
    jpeg::JpegStatus header_status_ = jpeg::JpegStatus::kOk;  ///< Of the image decoded in turn last
    /// Images in a row whose headers read as a process not decoded here, passed over as damage up to a bound.
    static constexpr int kMostUnsupportedRun = 8;
    int unsupported_run_ = 0;
    std::unique_ptr<VideoData> assembled_;  ///< The frame that is decoded in turn.
    /// Why an image before the first picture was refused for its size: the stream's refusal, if none comes.
    std::string size_refusal_;

    std::unique_ptr<Workers> workers_;
    std::mutex mutex_;
    std::condition_variable decoded_;
    std::deque<std::shared_ptr<Pending>> pending_;
    std::shared_ptr<Pending> shown_;  ///< Holds the samples of the picture delivered last.
    Spares<std::unique_ptr<VideoData>> spare_pictures_;
    Spares<std::unique_ptr<jpeg::CJPEGDecoder>> spare_readers_;  ///< Guarded by `mutex_`.
};

}  // namespace kvx
