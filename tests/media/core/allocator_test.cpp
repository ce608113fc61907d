/*
 * Pins down when two allocators may hand the same memory out again. DefaultMemoryAllocator counts
 * locks, so Free retires an id at once while its block waits for the last Unlock;
 * DefaultFrameAllocator keeps a frame taken while a FrameData holder still has it. The reuse tests
 * compare addresses or indices, and the one between them covers refused requests.
 */
#include <gtest/gtest.h>

#include "media/core/frame_allocator.h"
#include "media/core/memory_allocator.h"

namespace kvx {
namespace {

TEST(MemoryAllocator, ReusesABlockOnlyAfterItsLastLock) {
    DefaultMemoryAllocator allocator;
    MemoryId first = 0, second = 0, third = 0;
    ASSERT_EQ(allocator.Alloc(&first, 100, 1, 256), Status::kOk);
    uint8_t* const address = allocator.Lock(first);
    EXPECT_EQ(align_pointer(address, 256), address);
    EXPECT_EQ(allocator.Free(first), Status::kOk);
    EXPECT_EQ(allocator.Lock(first), nullptr);
    // The block of the freed id is still locked, so the new one has to lie elsewhere.
    allocator.Alloc(&second, 100, 1, 256);
    EXPECT_NE(allocator.Lock(second), address);

    EXPECT_EQ(allocator.Unlock(first), Status::kOk);
    // 50 bytes fit the block of 100 that the last Unlock released: the address comes back, but
    // under a new id.
    allocator.Alloc(&third, 50, 1, 256);
    EXPECT_EQ(third, 3u);
    EXPECT_EQ(allocator.Lock(third), address);
    EXPECT_EQ(allocator.ForceFree(third), Status::kOk);
    EXPECT_EQ(allocator.Unlock(third), Status::kFailed);
}

TEST(MemoryAllocator, RefusesBadAlignmentsAndSizesThatWouldWrap) {
    DefaultMemoryAllocator allocator;
    MemoryId id = 9;
    EXPECT_EQ(allocator.Alloc(&id, 1, 1, 3), Status::kOutOfRange);
    for (const uint64_t size : {uint64_t{1} << 32, UINT64_MAX})
        EXPECT_EQ(allocator.Alloc(&id, size, 1, 16), Status::kAllocationFailed);
    // A refusal overwrites the 9 with 0.
    EXPECT_EQ(id, 0u);
}

TEST(FrameAllocator, AFrameIsFreeWhenItsLastHolderGoes) {
    DefaultFrameAllocator allocator;
    VideoDataInfo layout;
    layout.InitForColorFormat(100, 50, ColorFormat::kYuv420);
    int index = kNoFrame, other = kNoFrame;
    ASSERT_EQ(allocator.Alloc(&index, &layout, 0), Status::kOk);
    FrameData holder = *allocator.Lock(index);
    holder.locked = true;
    const FrameData::PlaneMemory chroma = *holder.GetPlaneMemory(1);
    EXPECT_EQ(chroma.pitch, 64u);
    // kFailed here means that the holder still has the frame; its Reset alone makes the index
    // available again.
    EXPECT_EQ(allocator.DecreaseReference(index), Status::kFailed);
    allocator.Alloc(&other, &layout, 0);
    EXPECT_NE(other, index);

    holder.Reset();
    allocator.Alloc(&other, &layout, 0);
    EXPECT_EQ(other, index);
    EXPECT_EQ(allocator.Lock(other)->GetPlaneMemory(1)->data, chroma.data);
    EXPECT_EQ(allocator.Close(), Status::kOk);
}

}  // namespace
}  // namespace kvx
