// The decoder of MPEG-1 and MPEG-2 video: 4:2:0 and 4:2:2, frame and field pictures, without scalability.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "media/core/codec.h"
#include "media/mpeg2/decoder/frame_skipper.h"
#include "media/mpeg2/decoder/frame_store.h"
#include "media/mpeg2/decoder/picture_decoder.h"
#include "media/mpeg2/decoder/presentation_clock.h"
#include "media/mpeg2/headers/damaged_picture_headers.h"

namespace kvx {

class MPEG2VideoDecoder : public VideoDecoder {
public:
    KVX_CLASS_IDENTITY(MPEG2VideoDecoder, VideoDecoder);

    /// Values of `VideoDecoderParams::trick_mode`.
    enum TrickMode { kSkipBPictures = 3, kIntraPicturesOnly = 5, kChangeRate = 7 };

    /// Needs initial data with a sequence header, or else the stream's type and size.
    Status Init(BaseCodecParams* params) override;

    /// Input comes in whole pictures. It is consumed until a frame is due or nothing is left. A frame that was
    /// concealed has a `frame_attribute` of 1. With more than one thread a frame of more than a few hundred
    /// macroblocks comes out once the picture after it has begun, which is decoded meanwhile, or at the end of the
    /// stream.
    Status ProcessFrame(MediaData* in, MediaData* out) override;

    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// Keeps the sequence header: decoding resumes at the next I picture.
    Status Reset() override;
    /// Takes the trick mode and, for `kChangeRate`, the playback rate.
    Status SetParams(BaseCodecParams* params) override;

    Status ResetSkipMode() override;
    Status SetSkipMode(int step) override;
    int SkippedFrameCount() override;
    Status ConvertOutput(MediaData* out, BaseCodec* converter = nullptr) override;
    /// Lends the oldest user data, with its start code, until the next call.
    Status GetUserData(MediaData* out) override;

private:
    using PictureHeaders = mpeg2::PictureHeaders;

    /// The first field of a frame whose second is still to come.
    struct OpenFrame {
        mpeg2::PictureStructure structure;
        mpeg2::PictureCodingType type;
        bool skipped;
    };

    /// A frame that is due, with the time that it is shown at.
    struct TimedFrame {
        std::shared_ptr<mpeg2::Frame> frame;
        double time;
        bool repeated = false;  ///< Shown again, in the place of a picture that can't be decoded
    };

    /// All that lives from `Init` to `Close`.
    struct State {
        State(int decoder_flags, int thread_count);

        int flags;
        mpeg2::FrameStore frames;
        mpeg2::FrameSkipper skipper;
        mpeg2::PresentationClock clock;
        double playback_rate = 1;
        std::optional<mpeg2::SequenceState> sequence;
        std::optional<mpeg2::SequenceState> replaced_sequence;  ///< The one before the last sequence header
        std::optional<OpenFrame> open_frame;
        double lead = 0;            ///< Of the current frame's display over its place in the stream.
        bool picture_lost = false;  ///< Since the last frame, to damage
        /// Of the last picture whose headers were read.
        std::optional<mpeg2::PictureCodingExtension> last_coding;
        uint8_t last_slice_code = 0;          ///< Of the last picture whose headers were read; 0 for none.
        std::shared_ptr<mpeg2::Frame> due;    ///< Is to be timed.
        std::deque<TimedFrame> timed;         ///< Are to be handed out, oldest first.
        mpeg2::Frame* decoding = nullptr;     ///< Whose slices are in flight.
        std::shared_ptr<mpeg2::Frame> shown;  ///< Is lent to the caller.
        /// The reference shown again in the place of B pictures that follow the loss of theirs, up to the next one.
        std::shared_ptr<mpeg2::Frame> stand_in;
        std::deque<std::vector<uint8_t>> user_data;
        std::vector<uint8_t> lent_user_data;
        /// Last, so that the slices in flight end before the frames and the sequence that they use.
        mpeg2::PictureDecoder pictures;
    };

    Status start(const VideoDecoderParams& params);
    Status decode(MediaData* in, MediaData& out);
    Status decode_until_due(mpeg2::UnitReader& units, double input_time);
    Status read_unit(mpeg2::UnitReader& units, double input_time);
    Status read_sequence(mpeg2::UnitReader& units);
    void read_extensions_and_user_data(mpeg2::UnitReader& units);
    std::optional<PictureHeaders> read_picture_headers(mpeg2::UnitReader& units) const;
    std::optional<PictureHeaders> headers_to_conceal(const mpeg2::UnitReader& units) const;
    /// Whether the picture header that `units` stands behind is one that damage made.
    bool is_false_picture(mpeg2::UnitReader units) const;
    Status read_picture(mpeg2::UnitReader& units, double input_time);
    Status settle_sequence(const mpeg2::UnitReader& units, bool is_intra);
    bool start_frame(const PictureHeaders& picture, double input_time);
    void borrow_output(mpeg2::Frame& frame, bool is_frame_picture);
    bool write_directly(const mpeg2::Frame& frame, mpeg2::PictureContext& context);
    void decode_slices(const PictureHeaders& picture, bool second_field, mpeg2::UnitReader& units);
    void finish_slices();
    void close_lone_field();
    void time_due_frame();
    /// Shows the reference held for the B pictures in front of it now, and again at `time`.
    void show_stand_in(double time, double duration);
    bool can_hand_out(bool at_end) const;
    Status hand_out(MediaData& out);

    std::unique_ptr<State> state_;
};

}  // namespace kvx
