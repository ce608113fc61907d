// Turns frames, in coding order, into access units. It owns all that runs from one coded frame to the next: the
// references, the numbering and the rate control.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <span>

#include "media/h264enc/entropy/header_writer.h"
#include "media/h264enc/picture_coding/sample_operations.h"
#include "media/h264enc/sequence/level_buffer.h"
#include "media/h264enc/sequence/picture_scheduler.h"
#include "media/h264enc/sequence/rate_control.h"
#include "media/video/video_buffer.h"

namespace kvx::h264::enc {

class FrameEncoder {
public:
    /// Background tasks of `workers` use the frame coded last: wait for them before destroying this.
    FrameEncoder(const Sequence& sequence, Workers& workers);

    /// Starts rate control, and the level's buffer, anew, for the sequence's present bit rate and frame rate.
    void restart_rate_control();

    /// The quantiser that a picture of this type would get now.
    int qp(PictureType type) const;

    /// Appends the frame to `out`, as coarsely as it takes to fit. On kBufferTooSmall nothing has changed.
    Status CompressFrame(const InputFrame& frame, MediaData& out);

    /// The frame coded last, as a decoder shows it.
    Status reconstruction(VideoData& frame);

private:
    /// What a coded frame changes. An attempt works on a copy, which is dropped if the frame must be coded again.
    struct State {
        ReferenceFrames references;
        std::optional<H264RateControl> rate_control;
        /// Where the rate is steered by frames, or not at all: a rate control of slices keeps no buffer.
        std::optional<LevelBuffer> level_buffer;
        /// Under rate control: what a player holds at the rate.
        std::optional<VideoBuffer> player_buffer;
        IntraReserve intra_reserve;
        /// Where the latest I frame is shown, from which the next one comes at the key-frame interval.
        int64_t intra_display_index = 0;
        int frame_num = 0;
        int idr_pic_id = 0;
        int64_t idr_display_index = 0;
        DirectMode direct_mode = kSpatialDirect;
    };

    struct Attempt {
        const InputFrame& frame;
        State state;
        int least_qp;
        int lowest_qp_used = kMaxQp;
        int64_t slice_data_bits = 0;   ///< Of the access unit, whose parameter sets and headers no quantiser shrinks.
        int64_t first_field_bits = 0;  ///< Of a field pair: those of the access unit up to its second field.
        bool repeats = false;          ///< A P or B frame of skipped macroblocks alone.
        IntraTerms intra_terms = IntraTerms::kAll;  ///< Of an I frame
    };

    void code_frame(Attempt& attempt);
    void code_picture(Attempt& attempt, int picture);
    void code_slices(Attempt& attempt, const PictureJob& job, const SliceHeader& header, ReferenceProgress& progress);
    void deblock_coded_rows(CodedPicture& picture, ReferenceProgress& progress, int coded_slice);
    SliceHeader slice_header(const Attempt& attempt, const CodedPicture& coded, const ReferenceLists& lists) const;
    int next_qp(Attempt& attempt) const;
    bool is_better_repeated(const Attempt& attempt, int64_t bits) const;
    bool takes_fewer_terms(const Attempt& attempt, int64_t bits) const;
    struct Calibration {
        int qp;            ///< For the rate control to go on from, or for the I picture to be coded again with.
        bool codes_again;  ///< The I picture took so many times its share that it is coded again at `qp`.
    };
    /// What the first I picture, or the first P picture after it, tells of the quantiser, where it came to `bits`.
    Calibration calibrated(const Attempt& attempt, int64_t bits) const;
    /// Takes the attempt that came to `bits`, `pictures` by field where it codes fields, as the frame's coding: the
    /// buffers lose what it sends, and a rate control of frames learns that the content cost `content_bits`, and goes
    /// on from `later_qp` where a calibration told one.
    void keep(Attempt& attempt, int64_t bits, std::span<const int64_t> pictures, int64_t content_bits,
              std::optional<int> later_qp);
    void choose_next_direct_mode(State& state) const;
    void start_preparing(int picture);

    const Sequence& sequence_;
    Workers& workers_;
    const SampleOperations& operations_;

    State state_;
    FramePool<CodedFrame> pool_;
    std::shared_ptr<CodedFrame> current_;
    bool current_is_deblocked_ = false;
    bool calibrates_predicted_ = false;  ///< The next P picture tells the rate control where to start.
    std::vector<CodedSlice> slices_;
    ByteStreamWriter access_unit_;

    /// How far each picture of `current_` has become a reference.
    std::array<ReferenceProgress, 2> progress_;
    /// Which slices of the picture being coded are done, and whether a thread is deblocking the rows above the first
    /// that isn't.
    std::mutex coded_mutex_;
    std::vector<bool> coded_;
    int first_uncoded_ = 0;
    bool deblocking_ = false;
};

}  // namespace kvx::h264::enc
