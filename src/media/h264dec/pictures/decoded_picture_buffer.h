// The frames that are kept for reference or for reordering, and the order in which they leave (C.4).
#pragma once

#include <deque>
#include <list>
#include <optional>

#include "media/h264dec/pictures/coded_picture.h"
#include "media/h264dec/pictures/output_picture.h"

namespace kvx::h264 {

enum class Marking : uint8_t { kUnused, kShortTerm, kLongTerm };

struct StoredFrame {
    std::shared_ptr<Frame> frame;  ///< Null for a frame that stands for a gap in frame_num, and for a skipped one.
    uint8_t slot = 0;
    int frame_num = 0;
    int long_term_frame_idx = 0;
    OrderCounts order;
    std::array<Marking, 2> marking{};     ///< By parity.
    std::optional<OutputPicture> output;  ///< Until the frame has been output.

    bool has_field(Marking kind) const { return marking[0] == kind || marking[1] == kind; }
    bool is_reference() const { return has_field(Marking::kShortTerm) || has_field(Marking::kLongTerm); }

    /// Whether the field, or for a frame each of its fields, is marked so.
    bool is(Marking kind, Structure structure) const {
        return structure == Structure::kFrame ? marking[0] == kind && marking[1] == kind
                                              : marking[parity_of(structure)] == kind;
    }

    void mark(Marking kind, Structure structure) {
        if (structure != Structure::kBottomField) marking[0] = kind;
        if (structure != Structure::kTopField) marking[1] = kind;
    }
};

/// When pictures must leave the buffer.
struct OutputBounds {
    int frames = 0;  ///< Kept, for reference or waiting to be output (C.4.5.3).
    /// Waiting to be output: a frame can't be preceded in output order by more frames that follow it in decoding
    /// order than max_num_reorder_frames says (E.2.1), so the earliest of more than that many is due.
    int waiting = kMaxReferenceFrames;
};

class DecodedPictureBuffer {
public:
    std::list<StoredFrame>& frames() { return frames_; }
    const std::list<StoredFrame>& frames() const { return frames_; }

    /// A new, unmarked entry. References to entries stay valid until `bump` or `clear`.
    StoredFrame& add();

    /// Outputs pictures, earliest first, while more frames are kept or wait than `bounds` allow, and drops those that
    /// are no longer needed (C.4.5.3). `current`, the frame being decoded, neither counts as waiting nor leaves.
    void bump(OutputBounds bounds, std::deque<OutputPicture>& output, const StoredFrame* current = nullptr);

    /// How many frames wait to be output that are shown after a picture of order count `order`, but `current`.
    int waiting_after(int32_t order, const StoredFrame* current) const;

    /// Outputs every waiting picture but `current`, earliest first.
    void flush(std::deque<OutputPicture>& output, const StoredFrame* current = nullptr);

    void clear() { frames_.clear(); }

private:
    bool output_earliest(std::deque<OutputPicture>& output, const StoredFrame* except);

    std::list<StoredFrame> frames_;
};

}  // namespace kvx::h264
