// Holds the frames that wait to be coded, puts them in coding order and gives each its type and its place in a group.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "media/mpeg2/encoder/sequence_settings.h"
#include "primitives/memory/spares.h"

namespace kvx::mpeg2 {

struct SourceFrame {
    PaddedPicture picture;
    bool top_field_first = false;
    double time = kNoTime;
    double decode_time = kNoTime;

    // Set by the scheduler.
    PictureCodingType type = PictureCodingType::kI;
    int64_t display_index = 0;
    int reference_distance = 1;  ///< In frames: between the references around a B frame, or from the last one.
    int b_index = 0;             ///< Of a B frame: its distance from the earlier reference.
};

class FrameScheduler {
public:
    /// `sequence` outlives it.
    explicit FrameScheduler(const SequenceSettings& sequence) : sequence_(sequence) {}

    /// A picture to fill for `add`.
    PaddedPicture free_picture() { return free_picture(sequence_.format().geometry()); }
    /// One of another layout of the same samples.
    PaddedPicture free_picture(const PictureGeometry& geometry) {
        return free_pictures_.take([&](const PaddedPicture& free) { return free.geometry() == geometry; },
                                   [&] { return PaddedPicture(geometry); });
    }
    void recycle(SourceFrame frame) { free_pictures_.put_back(std::move(frame.picture)); }

    /// Takes the next frame in display order; or in coding order, with its type, if the caller chooses the types.
    void add(SourceFrame frame);
    /// Makes the last frame a reference, so that all can be coded.
    void flush();
    /// The next frame that is added starts a closed group.
    void restart();

    bool has_next() const { return !ready_.empty(); }
    SourceFrame take_next();
    /// Tells that a frame was coded as an I frame, as planned or not.
    void note_intra(const SourceFrame& frame) { last_intra_ = frame.display_index; }

private:
    void add_in_coding_order(SourceFrame frame);

    const SequenceSettings& sequence_;
    std::vector<SourceFrame> waiting_;  ///< Since the last reference, in display order.
    std::deque<SourceFrame> ready_;
    Spares<PaddedPicture> free_pictures_;
    int64_t frames_added_ = 0;
    int64_t first_index_ = 0;  ///< Of the frame after the last restart.
    std::optional<int64_t> last_intra_;
    int b_frames_since_reference_ = 0;
    double last_time_ = kNoTime;
};

}  // namespace kvx::mpeg2
