// The VC-1 decoder (SMPTE 421M): simple, main and advanced profile, to planar 4:2:0 pictures in display order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "media/core/codec.h"
#include "media/vc1/decoder/coded_frame.h"
#include "media/video/workers.h"

namespace kvx {

/// An input holds whole frames: with start codes, or as in an RCV file, whose header comes first. With the stream type
/// `kWmv` frames are bare, and the initial data is the sequence header.
///
/// On several threads each frame is decoded in the background as soon as its headers are read, following the rows of
/// its references, and a few frames are in flight at once.
class VC1VideoDecoder final : public VideoDecoder {
public:
    KVX_CLASS_IDENTITY(VC1VideoDecoder, VideoDecoder);

    ~VC1VideoDecoder() override;

    Status Init(BaseCodecParams* params) override;
    /// Takes at most one frame from `in`.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override;

    Status ResetSkipMode() override { return Status::kOk; }
    Status SetSkipMode(int) override { return Status::kOk; }
    int SkippedFrameCount() override { return 0; }

private:
    /// A frame to show.
    struct Output {
        std::shared_ptr<vc1::Frame> frame;
        vc1::Sequence sequence;   ///< Its range maps also undo range reduction.
        bool is_decoded = false;  ///< Guarded by `mutex_`, as `is_damaged` is until then.
        bool is_damaged = false;
    };
    struct Job {
        std::optional<vc1::CodedFrame> coded;  ///< None where an earlier frame is repeated.
        std::shared_ptr<Output> output;
    };

    Status read_input(MediaData& in);
    Status read_rcv_unit(ByteSpan& bytes);
    Status read_start_code_units(ByteSpan& bytes);
    Status read_header(uint8_t code, ByteSpan unit);
    /// Gives `kOk` also for a frame whose header is damaged: the last anchor is shown in its place, if there is one.
    Status start_frame(ByteSpan unit, std::optional<vc1::CodedFrame>& frame);
    /// Shows the last anchor in place of a frame that can't be decoded, or leaves the frame out where there is none.
    Status stand_in_for_lost_frame();
    /// Makes the sequence the one in force.
    void adopt(const vc1::Sequence& sequence);

    /// Whether a decoded anchor of the sequence's size is there to predict from.
    bool has_anchor() const;
    /// Submits a frame that can be decoded; one that can't is left out.
    Status take_frame(vc1::CodedFrame coded);
    /// Whether the intra frame has bytes enough to code the size that its sequence declares.
    bool backs_size(const vc1::CodedFrame& coded) const;
    int64_t macroblocks_of(const vc1::CodedFrame& coded) const;
    Status refuse_size(const vc1::CodedFrame& coded);
    void submit(vc1::CodedFrame coded);
    void assign_anchor_references(vc1::CodedFrame& coded, vc1::Reference& current);
    void supply_if_missing(vc1::Reference& reference, Output& output, bool is_needed);
    void release_held_anchor();
    void forget_shown();
    void forget_references();
    void start_job(Job job);
    /// Decodes the oldest job that no thread has taken.
    void decode_next_job();
    /// Waits for the jobs that were started.
    void finish_jobs();
    Status deliver(MediaData* out);

    std::unique_ptr<Workers> workers_;
    bool bare_frames_ = false;
    std::optional<vc1::Sequence> sequence_;
    std::vector<uint8_t> sequence_unit_;
    bool size_is_backed_ = false;  ///< By an intra frame of the sequence's size.
    /// The last sequence whose size was backed, while the one in force, of another size, isn't.
    std::optional<vc1::Sequence> backed_sequence_;
    bool under_way_ = false;  ///< Since the start or a reset, a frame has been decoded
    std::vector<uint8_t> unescaped_;
    vc1::HeaderHistory history_;

    vc1::FramePool pool_{vc1::FrameUse::kShown};
    std::weak_ptr<vc1::Frame> grey_;
    vc1::Reference older_;
    vc1::Reference newer_;
    std::mutex mutex_;
    std::condition_variable decoded_;
    std::deque<Job> jobs_;                 ///< Not yet taken by a thread; guarded by `mutex_`.
    std::shared_ptr<Output> held_anchor_;  ///< Shown when the next anchor comes.
    std::deque<std::shared_ptr<Output>> outputs_;
    std::shared_ptr<Output> shown_;
    PaddedPicture range_mapped_;

    double first_time_ = kNoTime;  ///< Of the first picture at the present frame rate.
    int64_t shown_count_ = 0;
    int64_t left_out_ = 0;  ///< Frames without an anchor since the last shown, whose time the next one skips.
};

}  // namespace kvx
