// A pool of whole pictures, handed out by index and kept while anything refers to them.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "media/core/system.h"
#include "media/core/video_data_info.h"
#include "primitives/memory/aligned_memory.h"

namespace kvx {

class FrameAllocator;

inline constexpr int kNoFrame = -1;

/// Describes a frame of an allocator. Each copy holds a reference to it.
class FrameData {
public:
    struct PlaneMemory {
        uint8_t* data = nullptr;
        size_t pitch = 0;
    };

    FrameData() = default;
    FrameData(const FrameData& other) { Assign(other); }
    FrameData& operator=(const FrameData& other) {
        Assign(other);
        return *this;
    }
    ~FrameData() { Reset(); }

    void Init(const VideoDataInfo& layout, int index, FrameAllocator* allocator);
    void Assign(const FrameData& other);
    /// Gives up the lock, if it holds one, and the reference.
    void Reset();
    /// Forgets the frame without telling the allocator, and returns its index.
    int Detach();

    const VideoDataInfo& GetInfo() const { return layout_; }
    int GetFrameIndex() const { return index_; }
    const PlaneMemory* GetPlaneMemory(int plane) const {
        return layout_.GetPlaneInfo(plane) ? &planes_[plane] : nullptr;
    }
    void SetPlaneMemory(uint8_t* data, int plane, size_t pitch);

    bool locked = false;  ///< Set by a holder that has called the allocator's `Lock`.

private:
    VideoDataInfo layout_;
    int index_ = kNoFrame;
    FrameAllocator* allocator_ = nullptr;
    std::array<PlaneMemory, kMaxPlanes> planes_;
};

class FrameAllocator : public Identifiable {
public:
    KVX_CLASS_IDENTITY(FrameAllocator, Identifiable);

    virtual Status Init() { return Status::kOk; }
    virtual Status Close() = 0;
    /// Makes every frame free and keeps the memory.
    virtual Status Reset() = 0;
    virtual Status Alloc(int* index, const VideoDataInfo* layout, int flags) = 0;
    virtual const FrameData* Lock(int index) = 0;
    virtual Status Unlock(int index) = 0;
    virtual Status IncreaseReference(int index) = 0;
    /// The frame is free again when its last `FrameData` goes; that is refused while it is locked.
    virtual Status DecreaseReference(int index) = 0;
};

/// Safe for any number of threads. A frame starts on a 64-byte boundary, and its width is padded to 64 pixels.
class DefaultFrameAllocator : public FrameAllocator {
public:
    KVX_CLASS_IDENTITY(DefaultFrameAllocator, FrameAllocator);

    Status Init() override { return Close(); }
    Status Close() override;
    Status Reset() override;
    Status Alloc(int* index, const VideoDataInfo* layout, int flags) override;
    const FrameData* Lock(int index) override;
    Status Unlock(int index) override;
    Status IncreaseReference(int index) override;
    Status DecreaseReference(int index) override;

private:
    struct FrameInformation {
        /// The description stands for the allocation's own reference, so it must not call back into the allocator.
        ~FrameInformation() { description.Detach(); }

        int locks = 0;
        int references = 0;
        FrameData description;
        AlignedArray<uint8_t> memory;
    };

    FrameInformation* find(int index);
    Status lay_out(int index, const VideoDataInfo& layout);

    Mutex mutex_;
    std::vector<std::unique_ptr<FrameInformation>> frames_;
};

}  // namespace kvx
