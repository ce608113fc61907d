// The H.264 encoder. This folder holds the encoder itself and the frame encoder that turns frames into access units;
// beneath it, from the top down:
//
//     picture_coding/     the slice loop, scene analysis, deblocking and reference planes
//     decision/           which type, modes and motion a macroblock gets
//     search/             motion search
//     macroblock_coding/  prediction, residual coding and reconstruction
//     entropy/            headers, CAVLC and CABAC
//     sequence/           settings, picture types and coding order, references, rate control
//     picture/            the planes and the pictures
//     macroblock/         what a macroblock is: its type, motion, residual and vector prediction
//     motion/             vectors, their cost, and what configures a search
#pragma once

#include <memory>

#include "media/core/codec.h"
#include "media/h264enc/sequence/h264_encoder_params.h"

namespace kvx {

namespace h264::enc {
class H264CoreEncoder;
}

/// Writes an Annex B byte stream, with the parameter sets in front of every IDR picture.
class H264VideoEncoder : public VideoEncoder {
public:
    H264VideoEncoder();
    ~H264VideoEncoder() override;

    /// Takes an H264EncoderParams, or a plain VideoEncoderParams for the default tools.
    Status Init(BaseCodecParams* params) override;

    /// Takes the VideoData `in`, whose frame type, if it has one, is forced. Appends at most one frame to `out`, with
    /// that frame's times and type: kOk with nothing appended means that frames are held back for B pictures. A null
    /// `in` drains those, until kEndOfStream. A frame that doesn't fit `out` at any quantiser is lost, with
    /// kBufferTooSmall.
    Status ProcessFrame(MediaData* in, MediaData* out) override;

    /// Reports the repaired settings and the suggested output size.
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override;

    /// Changes the bit rate and the frame rate. kUnsupported if neither differs, or without rate control.
    Status SetParams(BaseCodecParams* params) override;

    /// Lends a picture of frames that fill their macroblocks, coded as frames, of 8-bit samples.
    std::span<uint8_t> LendFrame(const VideoData& layout, bool another) override;
    bool WhenFrameTaken(std::function<void()> taken) override;

    /// Makes `frame` a copy of the frame coded last, as a decoder will show it.
    Status GetReconstruction(VideoData& frame);

private:
    Status start(H264EncoderParams params);

    std::unique_ptr<h264::enc::H264CoreEncoder> core_;
    std::function<void()> frame_taken_;  ///< Given to every core that is started.
};

std::unique_ptr<VideoEncoder> create_h264_video_encoder();

}  // namespace kvx
