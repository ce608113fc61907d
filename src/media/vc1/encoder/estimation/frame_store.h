// The memory of the estimator's frames in one block, sized before the first picture: for each frame the direct-mode
// vectors toward its neighbours, the macroblocks' decisions and what coding them took, and its luma reduced by 2, 4
// and 8 within a border; after the frames, the prediction buffers. Nothing is allocated per picture.
#pragma once

#include <span>
#include <vector>

#include "media/vc1/encoder/estimation/motion_estimator.h"

namespace kvx::vc1 {

struct FrameStoreLayout {
    int frame_count = 3;  ///< 5 where pictures are coded as fields.
    int width_mbs = 0;
    int height_mbs = 0;
    int pad = 0;                 ///< Around the reference planes, in samples of level 0.
    bool direct_vectors = true;  ///< Each frame has its two arrays of direct-mode vectors (with B pictures).
};

class EstimatorFrameStore {
public:
    static constexpr int kLevels = 4;
    static constexpr size_t kPredictionBytes = 256 + 64 + 64;  ///< 16x16 luma and two 8x8 chroma blocks.

    struct Frame {
        std::span<Vector> direct_vectors[2];  ///< By direction; empty without them.
        std::span<EstimatedMacroblock> decisions;
        std::span<CodedMacroblock> coded;
        /// Level 0 is the encoder's own padded plane, set by it; levels 1 to 3 have their origin inside the pad.
        std::array<Plane<uint8_t>, kLevels> levels;
    };

    EstimatorFrameStore() = default;
    EstimatorFrameStore(const EstimatorFrameStore&) = delete;
    EstimatorFrameStore& operator=(const EstimatorFrameStore&) = delete;

    /// The bytes that `lay_out` takes. It must come first.
    size_t size(const FrameStoreLayout& layout);
    /// In `block`, aligned to 16 bytes; false, with nothing laid out, before `size` or where the block is smaller than
    /// it said.
    bool lay_out(const FrameStoreLayout& layout, std::span<uint8_t> block);
    /// Both calls into a block of the store's own.
    bool allocate(const FrameStoreLayout& layout);
    void free();

    std::span<Frame> frames() { return frames_; }
    /// Forward, backward and average.
    uint8_t* prediction(int index) { return predictions_ + index * kPredictionBytes; }

    /// Fills levels 1 to 3 of a frame from level 0, each by the rounded mean of the samples it covers: those of the
    /// picture in whole macroblocks, and with `with_pad` those of its pad too (a reference).
    void reduce(Frame& frame, bool with_pad) const;

private:
    /// Of level 1 to 3, with the pad; the origin lies pad >> level rows and columns in.
    ptrdiff_t level_stride(int level) const;
    int level_rows(int level) const;

    FrameStoreLayout layout_;
    size_t size_ = 0;  ///< 0 until sized.
    std::vector<Frame> frames_;
    uint8_t* predictions_ = nullptr;
    std::vector<uint8_t> own_;
};

}  // namespace kvx::vc1
