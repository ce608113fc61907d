// A reconstructed frame, and the form in which later pictures refer to it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "media/vc1/coding/macroblock.h"
#include "media/video/padded_picture.h"
#include "primitives/memory/shared_pool.h"

namespace kvx::vc1 {

/// What direct prediction takes from a macroblock of the following anchor.
struct ColocatedMotion {
    Vector vectors[2];  ///< The second is that of the bottom field in an interlaced frame.
    bool opposite = false;
};

/// The encoder's search reads beyond a picture's edges, so its frames have a border. The decoder fetches what lies
/// outside a reference through a clamped window; its frames have none, and the rows of a picture of 1080p or 720p
/// follow each other as those of the frame that it shows, which then goes out without a copy.
enum class FrameUse { kSearched, kShown };

/// One thread writes it from top to bottom, while others read the lines that are final.
class Frame {
public:
    static constexpr int kAllLines = 1 << 20;
    /// A reader that has caught up waits for this many lines more, so that it isn't woken for each row.
    static constexpr int kWaitAhead = 16;

    explicit Frame(const Sequence& sequence, FrameUse use);

    /// The lines of the picture with this header.
    Planes planes(const PictureHeader& header);
    ColocatedMotion& colocated(const PictureHeader& header, int macroblock) {
        return colocated_[(header.second_field ? colocated_.size() / 2 : 0) + macroblock];
    }

    void set_final_lines(int count);
    /// Gives the number of final luma lines, once it is at least `count`.
    int wait_for_lines(int count) const;

    PaddedPicture picture;
    const int width;  ///< The coded size.
    const int height;
    bool interlaced = false;  ///< Its upper and lower edges are then repeated field by field.

private:
    std::vector<ColocatedMotion> colocated_;
    mutable std::mutex mutex_;
    mutable std::condition_variable progress_;
    int final_lines_ = 0;
    mutable int wanted_lines_ = kAllLines;  ///< The fewest that a waiting reader needs.
};

/// Hands out frames, and takes each back when nobody else holds it.
class FramePool {
public:
    explicit FramePool(FrameUse use) : use_(use) {}

    std::shared_ptr<Frame> take(const Sequence& sequence);

private:
    FrameUse use_;
    SharedPool<Frame> frames_;
};

using SampleMap = std::array<uint8_t, 256>;

/// Intensity compensation and range reduction change a reference for good, but not the picture that is shown. So they
/// are gathered here, and applied as samples are fetched.
struct Reference {
    void compensate_intensity(int parity, IntensityCompensation compensation);
    void set_range_reduced(bool reduced);

    std::shared_ptr<Frame> frame;
    bool has_motion = false;  ///< Else its co-located vectors count as zero.
    bool range_reduced = false;
    bool is_mapped = false;
    SampleMap maps[2][2] = {};  ///< For luma and chroma, and even and odd lines.
};

}  // namespace kvx::vc1
