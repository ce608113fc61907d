// The encoder of MPEG-1 and MPEG-2 video. From the top down:
//
//     sequence_settings   profile, level and the codes of the sequence header
//     frame_scheduler     coding order and picture types
//     frame_encoder       the passes over a picture, with rate_control and header_writer
//     slice_encoder       transform, quantisation and reconstruction, written by slice_writer
//     mode_decision       the prediction of each macroblock, found by motion_search
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "media/core/codec.h"
#include "media/mpeg2/encoder/mpeg2_encoder_params.h"
#include "media/video/lent_pictures.h"
#include "media/video/padded_picture.h"

namespace kvx {

class MPEG2VideoEncoder : public VideoEncoder {
public:
    KVX_CLASS_IDENTITY(MPEG2VideoEncoder, VideoEncoder);

    /// The least bit rate that the encoder keeps to with these settings, in the units of the sequence header; 0 for
    /// settings that `Init` refuses.
    static int LeastBitRate(const MPEG2EncoderParams& wanted);
    /// The rate that the encoder codes at with these settings: the one asked for, raised to a 500th of the raw frames'
    /// rate, in the units of the sequence header; 0 for settings that `Init` refuses or that ask for no rate.
    static int CodedBitRate(const MPEG2EncoderParams& wanted);

    MPEG2VideoEncoder();
    ~MPEG2VideoEncoder() override;

    /// A record of a base class changes only the settings that it has, and null is `Reset`. Frames that an earlier
    /// `Init` still holds are coded as they were meant to be, and come out first.
    Status Init(BaseCodecParams* params) override;

    /// Takes a frame, or as a plain `MediaData` the user data for the next picture, and appends at most one coded frame
    /// to `out`. A null `in` drains the frames that are held back, the last with the sequence end code behind it. With
    /// `kBufferTooSmall` nothing is lost: `in` is either untouched or consumed, and a call with more room goes on.
    Status ProcessFrame(MediaData* in, MediaData* out) override;

    /// Reports the corrected settings. The aspect is that of the display.
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// The next frame that comes in starts a closed group.
    Status Reset() override;
    Status SetParams(BaseCodecParams* params) override { return Init(params); }
    /// 0 selects constant quantisers.
    virtual Status SetBitRate(int bit_rate);

    /// Makes `view` show the last I or P frame that was coded, as a decoder will have it. A stream of I frames alone
    /// has none.
    Status GetReconstruction(VideoData& view) const;

    /// A source picture, for frames of whole macroblocks in the format of the stream whose planes follow each other.
    std::span<uint8_t> LendFrame(const VideoData& layout, bool another) override;

private:
    struct Core;

    struct CodedFrame {
        std::vector<uint8_t> bytes;
        FrameType type;
        double time;
        double decode_time;
    };

    Status start(const MPEG2EncoderParams& params);
    Status take_frame(VideoData& in);
    Status load_picture(VideoData& in, PaddedPicture& picture);
    /// The lent picture that `in` lies in, and those lent before it go; empty if it lies in none.
    std::optional<PaddedPicture> take_lent(const VideoData& in);
    void encode_next_frame(size_t room);
    Status encode_and_deliver(VideoData* in, MediaData& out);
    /// Appends the sequence end code; the next frame starts a closed group.
    Status end_sequence(MediaData& out);

    MPEG2EncoderParams wanted_;
    std::unique_ptr<Core> core_;
    LentPictures<PaddedPicture> lent_;  ///< They outlive a core that `Init` replaces.
    std::deque<CodedFrame> coded_;
    std::vector<uint8_t> user_data_;
    bool end_owed_ = false;  ///< A picture has gone out since the last sequence end code.
};

}  // namespace kvx
