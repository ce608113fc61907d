// The H.264 decoder: Baseline, Main and High, and also monochrome, 4:2:2, lossless and up to 14 bits.
//
//     stream/          NAL units, parameter sets, and the assembly of slices into pictures
//     pictures/        frames, picture order, reference lists and marking, output order
//     slices/          the threads, and the decoding of one picture and one slice
//     entropy/         syntax elements under CAVLC and CABAC
//     macroblocks/     macroblock syntax, neighbours, motion vectors
//     reconstruction/  prediction, residual and deblocking, on the kernels of primitives/video/h264
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "media/core/codec.h"
#include "media/h264dec/pictures/output_picture.h"

namespace kvx {

namespace h264 {
class StreamDecoder;
}

/// `GetInfo` fills all fields but the last.
struct H264VideoDecoderParams : VideoDecoderParams {
    KVX_CLASS_IDENTITY(H264VideoDecoderParams, VideoDecoderParams);

    int entropy_coding_mode = 0;
    int picture_buffers_needed = 16;
    int auxiliary_format = 0;
    int coded_width = 0;
    int coded_height = 0;
    int16_t crop_left = 0;
    int16_t crop_top = 0;
    int16_t crop_right = 0;
    int16_t crop_bottom = 0;
    /// How many pictures are held before one is output; -1 leaves it to the stream. 0 and 1 also mean one thread.
    int max_dec_frame_buffering = -1;
};

class H264VideoDecoder : public VideoDecoder {
public:
    KVX_CLASS_IDENTITY(H264VideoDecoder, VideoDecoder);

    /// In `VideoDecoderParams::trick_mode`: `SetParams` is to take the playback rate.
    static constexpr int kPlaybackRateChanged = 7;

    struct SkipInfo {
        bool skips_deblocking = false;
        int skipped_pictures = 0;
    };

    H264VideoDecoder();
    ~H264VideoDecoder() override;

    /// Needs `H264VideoDecoderParams`. The subtype `kAvc1` means length-prefixed units after a configuration record,
    /// which is the initial data or else the first input; any other means start codes.
    Status Init(BaseCodecParams* params) override;
    /// Each input holds whole NAL units. It is consumed up to the point where a picture is ready, so the caller repeats
    /// the call with the rest. After a failure, decoding can go on with the next unit.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    /// Before `Init` it describes the parameter sets in the initial data.
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// Of the parameter sets, only those of the configuration record stay.
    Status Reset() override;
    Status SetParams(BaseCodecParams* params) override;

    // Skipping is controlled by `ChangeSkipLevel` instead.
    Status ResetSkipMode() override { return Status::kOk; }
    Status SetSkipMode(int) override { return Status::kNotImplemented; }
    int SkippedFrameCount() override { return 0; }

    /// The profile_idc of the last sequence refused with `kUnsupported` for tools of its profile; 0 if none was.
    int UnsupportedProfile() const;
    /// The coding tool, such as data partitioning, of the last unit refused with `kUnsupported` for it; empty if none
    /// was.
    std::string_view UnsupportedTool() const;
    /// The coded frame size, in pixels, of the last sequence refused with `kUnsupported` for frames larger than the
    /// highest level decoded here holds; none if none was.
    std::optional<std::pair<int, int>> UnsupportedFrameSize() const;

    /// Lends the ITU-T T.35 data of the last picture.
    Status GetUserData(MediaData* out) override;

    /// Adds `*step` to the skip level, which lies between 0 and 7, and writes the new level back.
    virtual Status ChangeSkipLevel(int* step);
    virtual SkipInfo GetSkipInfo();

private:
    Status start(const VideoDecoderParams& params, int thread_count);
    Status read_headers(ByteSpan data);
    Status configure(ByteSpan record);
    Status decode_next_unit(MediaData& in);
    Status decode_until_picture(MediaData* in, MediaData* out);
    bool take_picture(bool wait);
    Status deliver_picture(MediaData* out);
    void forget_stream();
    Status describe(VideoDecoderParams& params) const;
    double frame_rate(const h264::Sps& sps) const;

    std::unique_ptr<h264::StreamDecoder> stream_;  ///< Null unless initialised.
    bool length_prefixed_ = false;
    std::vector<uint8_t> configuration_record_;
    int length_size_ = 0;
    double given_frame_rate_ = 0;
    double next_time_ = 0;  ///< For a picture that has no time of its own.
    std::optional<h264::OutputPicture> delivered_;
    std::optional<InterlaceType> field_order_;              ///< Of the last picture.
    int unsupported_at_init_ = 0;                           ///< Of the initial data, which a failed `Init` forgets.
    std::optional<std::pair<int, int>> oversized_at_init_;  ///< Likewise
};

std::unique_ptr<H264VideoDecoder> h264_video_decoder_new();

}  // namespace kvx
