// The memory of one decoded frame: its samples, the motion that later pictures predict from, and how far its decoding
// has come.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "media/h264/sps.h"
#include "media/h264dec/macroblocks/motion_vector.h"
#include "media/h264dec/pictures/frame_progress.h"
#include "primitives/memory/aligned_memory.h"
#include "primitives/video/h264/block.h"

namespace kvx::h264 {

/// All that the memory of a frame depends on. Frames that refer to each other have the same layout.
struct FrameLayout {
    int width_in_mbs = 0;
    int height_in_mbs = 0;
    ChromaFormat chroma_format = ChromaFormat::k420;
    int bit_depth_luma = 8;
    int bit_depth_chroma = 8;
    bool interlaced = false;     ///< Pictures may hold fields.
    bool corner_motion = false;  ///< Direct prediction looks at the four corner blocks of a macroblock alone.

    FrameLayout() = default;
    explicit FrameLayout(const Sps& sps);

    bool has_chroma() const { return chroma_format != ChromaFormat::kMonochrome; }
    int bit_depth() const { return std::max(bit_depth_luma, bit_depth_chroma); }
    int sample_size() const { return bit_depth() > 8 ? 2 : 1; }
    /// MbWidthC and MbHeightC
    int chroma_mb_width() const { return has_chroma() ? 16 / sub_width_c(chroma_format) : 0; }
    int chroma_mb_height() const { return has_chroma() ? 16 / sub_height_c(chroma_format) : 0; }
    int colocated_blocks_per_mb() const { return corner_motion ? 4 : 16; }

    bool operator==(const FrameLayout&) const = default;
};

/// What direct prediction needs to know of a block of a reference picture (8.4.1.2.1).
struct ColocatedBlock {
    MotionVector mv;
    int8_t ref_idx;     ///< Negative for an intra block.
    uint8_t picture;    ///< ReferencePicture::id() of the picture it was predicted from.
    bool field;         ///< The block belongs to a field or a field macroblock.
    bool nearly_still;  ///< ref_idx is 0, and neither component of the vector exceeds a quarter sample.
};

/// The same place in all planes of a picture. Monochrome pictures have a chroma stride of 0.
template <typename Sample>
struct SampleArrays {
    dsp::Block<Sample> luma;
    dsp::ChromaBlocks<Sample> chroma;

    dsp::Block<Sample> plane(int component) const { return component == 0 ? luma : chroma.plane(component - 1); }

    /// Every other row, starting with row `parity`.
    SampleArrays field(int parity) const {
        const dsp::ChromaBlocks<Sample> first = chroma.at(0, parity);
        return {{luma.row(parity), 2 * luma.stride}, {first.cb, first.cr, 2 * chroma.stride}};
    }
};

class Frame {
public:
    /// The bytes of the samples of a frame of `layout`.
    static size_t sample_bytes(const FrameLayout& layout);

    /// The samples lie at `samples`, sample_bytes() of them within `block`, which the frame keeps alive. The memory is
    /// not cleared. Throws std::bad_alloc.
    Frame(const FrameLayout& layout, std::shared_ptr<uint8_t[]> block, uint8_t* samples);

    /// Readies the frame for another picture.
    void reuse(bool coded_as_fields, bool keeps_motion);

    const FrameLayout& layout() const { return layout_; }
    bool coded_as_fields() const { return coded_as_fields_; }
    /// Whether decoding fills `motion()`; only reference frames need it.
    bool keeps_motion() const { return keeps_motion_; }

    /// The first sample of a plane of the frame or of one of its fields.
    uint8_t* plane(int component, Structure structure = Structure::kFrame) const {
        return planes_[component] + (structure == Structure::kBottomField ? pitch(component) : 0);
    }
    /// In bytes.
    ptrdiff_t pitch(int component) const { return component == 0 ? luma_pitch_ : chroma_pitch_; }

    template <typename Sample>
    SampleArrays<Sample> samples(Structure structure) const {
        const auto first = [&](int component) { return reinterpret_cast<Sample*>(plane(component, structure)); };
        const auto stride = [&](int component) {
            return pitch(component) / static_cast<ptrdiff_t>(sizeof(Sample)) * (structure == Structure::kFrame ? 1 : 2);
        };
        return {{first(0), stride(0)}, {first(1), first(2), stride(1)}};
    }

    /// The blocks of a macroblock, in raster order. Macroblock row `r` of a field is kept in row `2 * r + parity`.
    ColocatedBlock* motion(int mb_x, int row) const {
        return motion_.get() + (row * layout_.width_in_mbs + mb_x) * layout_.colocated_blocks_per_mb();
    }

    FrameProgress progress;
    /// Some part was concealed, or predicted from a stand-in for a missing picture.
    std::atomic<bool> damaged = false;
    /// Decoding ran out of memory; the samples are undefined.
    std::atomic<bool> failed = false;

private:
    FrameLayout layout_;
    ptrdiff_t luma_pitch_;
    ptrdiff_t chroma_pitch_;
    std::shared_ptr<uint8_t[]> block_;
    std::array<uint8_t*, 3> planes_;
    AlignedArray<ColocatedBlock> motion_;
    bool coded_as_fields_ = false;
    bool keeps_motion_ = false;
};

/// Recycles frames. One returns to the pool when its last user, on whichever thread, lets go of it.
class FramePool {
public:
    /// Throws std::bad_alloc.
    std::shared_ptr<Frame> take(const FrameLayout& layout);

private:
    /// Puts new frames on the shelf, whose mutex the caller holds.
    void add_frames(const FrameLayout& layout);

    struct Shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<Frame>> frames;
        size_t frames_out = 0;
    };
    std::shared_ptr<Shelf> shelf_ = std::make_shared<Shelf>();
};

}  // namespace kvx::h264
