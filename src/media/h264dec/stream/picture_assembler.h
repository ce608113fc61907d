// Gathers slices into pictures and fields into frames, and does for each picture all that needs no samples: order
// counts, reference lists, marking and output order. The samples are left to the decoding threads.
#pragma once

#include <set>

#include "media/h264/picture_order.h"
#include "media/h264dec/pictures/reference_lists.h"
#include "media/h264dec/slices/decoding_threads.h"
#include "media/h264dec/stream/frame_skipping.h"

namespace kvx::h264 {

/// What came with a slice and describes the frame, should the slice be the first of one.
struct FrameNotes {
    double time = kNoTime;
    std::optional<int> pic_struct;
    std::vector<uint8_t> user_data;  ///< The frame takes it.
    OutputBounds output_bounds;      ///< What the buffer may keep once this frame is complete.
};

class PictureAssembler {
public:
    explicit PictureAssembler(DecodingThreads& threads) : threads_(threads) {}

    /// Ends the picture before, if the slice doesn't belong to it. `skipping` may be null.
    void add_slice(Slice slice, const std::shared_ptr<const Sps>& sps, FrameNotes& notes, FrameSkipping* skipping);

    /// Declares the picture complete. A first field goes on waiting for its second.
    void end_picture();
    /// Declares the frame complete; a missing field becomes grey.
    void end_frame();
    /// Also sends every waiting picture to the output.
    void flush();
    void reset();

    /// The frame that is being assembled, or null.
    StoredFrame* open_frame() const { return frame_; }
    /// The picture that is being assembled, or null.
    const CodedPicture* open_picture() const { return picture_ ? &*picture_ : nullptr; }

    /// In display order, each with the time it is shown at. Their decoding may still be going on.
    std::deque<OutputPicture>& output() { return output_; }
    /// Whether pictures leave with the times that they came with, as in trick play, where they leave in decoding order.
    void keep_times_of_arrival(bool keep) { keeps_times_of_arrival_ = keep; }

private:
    bool continues_picture(const SliceHeader& header, const Sps& sps) const;
    bool is_damaged_slice_of_picture(const SliceHeader& header, const Sps& sps) const;
    bool completes_frame(const SliceHeader& header, const Sps& sps) const;
    enum class Likelihood { kImpossible, kShownLast, kAmongKept };
    /// Of the order count of an unreferenced picture that is decoded now.
    Likelihood likelihood_of_order(int32_t count) const;
    void take_order_of_later_slice(const SliceHeader& header);
    void start_frame(const SliceHeader& header, const std::shared_ptr<const Sps>& sps, FrameNotes& notes, bool skipped);
    void fill_frame_num_gap(const SliceHeader& header, const Sps& sps);
    void start_picture(const SliceHeader& header);
    ReferenceList resolve(const StoredList& list);
    void keep_alive(const std::shared_ptr<const Frame>& frame);
    void submit_grey(const std::shared_ptr<Frame>& frame, Structure structure);
    void mark_picture();
    void close_frame();
    /// Gives out the pictures that wait beyond the bound on reordering, once the frame that follows them has begun.
    void release_reordered();
    /// Gives the pictures that have just left the picture buffer the times they are shown at.
    void time_output();

    DecodingThreads& threads_;
    FramePool pool_;
    DecodedPictureBuffer buffer_;
    PictureOrder order_;
    std::deque<OutputPicture> output_;
    std::shared_ptr<const Sps> sps_;
    OutputBounds output_bounds_;
    /// The last frame that was decoded in the present layout; it stands in for missing ones.
    std::shared_ptr<const Frame> previous_frame_;

    StoredFrame* frame_ = nullptr;
    bool has_first_field_ = false;
    /// Of the picture timing of the open frame, where it was coded as a frame.
    std::optional<int> frame_pic_struct_;
    std::optional<CodedPicture> picture_;
    SliceHeader first_header_;    ///< Of the open picture, or else of the last one.
    std::set<int> slice_starts_;  ///< first_mb_in_slice of the open picture's slices.
    /// The n-th picture out is shown at the n-th smallest time that came in. That is right for containers that give
    /// presentation times and for those that time their samples in decoding order, as AVI does. A picture takes its
    /// time as it leaves the picture buffer, which the stream alone decides: taken later, once the threads had let
    /// more frames in, a picture behind times that go back, as at a join, took one that depended on their pace.
    std::multiset<double> times_;
    bool keeps_times_of_arrival_ = false;
    /// The most frames that the stream has shown to wait for output behind a later one in decoding order, where it
    /// reorders more than its sequence says (E.2.1).
    int reorder_shown_ = 0;
};

}  // namespace kvx::h264
