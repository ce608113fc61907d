// The group-of-pictures structure: which type each input frame gets, and in which order the frames are coded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "media/h264enc/picture/picture.h"
#include "media/h264enc/sequence/h264_encoder_params.h"

namespace kvx::h264::enc {

struct FrameRole {
    PictureType type = PictureType::kI;
    bool reference = true;
    bool idr = false;
};

struct InputFrame {
    std::shared_ptr<SourceFrame> source;
    FrameRole role;
    double start_time = -1;
    double end_time = -1;
    int64_t display_index = 0;  ///< Set by the scheduler.
};

/// Deals out picture types in display order: an I picture at the key-frame interval, else runs of B pictures that each
/// end with a P picture.
class GopPattern {
public:
    explicit GopPattern(const H264EncoderParams& params);

    FrameRole next();

    /// The frame just dealt became an I picture at a scene change.
    void restart_at_scene_change();
    /// The B picture just dealt became a P picture.
    void restart_run() { position_ = after_anchor(); }

private:
    FrameRole next_key_frame();
    FrameRole next_in_run();
    void advance() { position_ = (position_ + 1) % (b_frames_ + 1); }
    int after_anchor() const { return b_frames_ > 0 ? 1 : 0; }

    const int b_frames_;
    const int b_reference_mode_;
    const int key_interval_;
    const int idr_interval_;
    const bool keep_pattern_after_i_;

    bool started_ = false;
    int position_ = 0;  ///< 0: a P picture is next; n: the nth B picture of a run.
    int frames_to_key_frame_;
    int key_frames_to_idr_;  ///< 0: never.
};

/// Holds frames back until they can be coded: a B picture waits for its later references.
class ReorderQueue {
public:
    explicit ReorderQueue(const H264EncoderParams& params);

    /// A B picture that would make its run longer than the sequence header allows for becomes a P picture.
    FrameRole admit(FrameRole role) const;
    void push(InputFrame frame);

    /// No frame will follow those in the queue.
    void end_stream();
    /// The B pictures in the queue take no later reference from the frames that follow.
    void end_run() {
        close_run(waiting_.end());
        run_length_ = 0;
    }

    /// The next frame in coding order, if one is ready.
    std::optional<InputFrame> pop();

    /// An I or P frame from pop() could not be coded: lets the frames before it do without, and starts anew after it.
    void recover_from_loss(int64_t display_index);

private:
    struct Entry {
        InputFrame frame;
        int later_references = 0;  ///< I and P frames that follow it and are coded.
    };
    using Position = std::deque<Entry>::iterator;

    void close_run(Position end);
    Position choose_among_b_frames(Position first);

    const int longest_run_;
    const int later_references_wanted_;

    std::deque<Entry> waiting_;  ///< In display order.
    int64_t frames_pushed_ = 0;
    int run_length_ = 0;
    bool ended_ = false;
    bool idr_needed_ = true;
    bool take_latest_ = false;
};

}  // namespace kvx::h264::enc
