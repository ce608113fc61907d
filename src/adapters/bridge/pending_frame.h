// A frame buffer that takes a decoder's picture without copying it, for as long as the picture lives.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <span>
#include <vector>

#include "api/reference_imp.h"
#include "api/video_frame.h"
#include "corvana/media_sample.h"
#include "primitives/memory/plane.h"

namespace kovix::codecs {

/// One frame laid out as a `FrameLayout`, whose samples may still lie in a picture elsewhere: a decoder's, which is
/// valid only until the decoder's next call. Every call that shows or changes the bytes first copies the picture in,
/// once, clearing the ends of the rows; a filter that only reads the frame can read `picture()` in its place. Emptying
/// the window lets go of the picture without copying it. Whoever lent the picture calls `settle` before it goes.
class PendingFrame final : public ReferenceImp<MediaBuffer> {
public:
    using Planes = std::span<const kvx::Plane<const uint8_t>>;

    /// Throws `std::bad_alloc`.
    PendingFrame();

    /// Makes the window one frame of `layout`, whose samples are in `planes`, a plane of the layout's row bytes and
    /// height for each of its planes. False when memory is short.
    bool hold(const FrameLayout& layout, Planes planes);
    /// The planes of the picture while its samples have not been copied in, else none.
    Planes picture() const;
    /// Fills `runs` with the bytes of the frame as they lie in the picture, while its samples have not been copied in
    /// and its rows have no ends to clear: a run for each plane whose rows follow each other there, else a run for each
    /// row. False otherwise.
    bool runs(std::vector<std::span<const uint8_t>>& runs) const;
    const FrameLayout& layout() const { return layout_; }
    /// Copies the picture in, if it is still pending.
    void settle() const;

    bool setData(int offset, int size) override;
    int dataOffset() const override { return memory_->dataOffset(); }
    int dataSize() const override { return memory_->dataSize(); }
    uint8_t* data() const override;
    uint8_t* start() const override;
    int capacity() const override { return memory_->capacity(); }
    bool setCapacity(int capacity, bool keep_data) override;
    void free() override;
    bool attach(uint8_t* memory, int size, bool full) override;
    uint8_t* detach() override { return memory_->detach(); }
    bool isAttached() const override { return memory_->isAttached(); }
    void clear() override;
    bool append(const uint8_t* bytes, int count) override;
    void consume(int count) override;
    void compact() override;
    int tailSpace() const override { return memory_->tailSpace(); }
    int freeSpace() const override { return memory_->freeSpace(); }
    MediaBuffer* clone() const override;

private:
    void forget();

    Ref<MediaBuffer> memory_;
    FrameLayout layout_;
    std::array<kvx::Plane<const uint8_t>, FrameLayout::kMaxPlanes> planes_;
    /// A host may read a frame on a thread of its own.
    mutable std::mutex mutex_;
    mutable std::atomic<bool> pending_ = false;
};

}  // namespace kovix::codecs
