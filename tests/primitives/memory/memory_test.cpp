#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "primitives/memory/aligned_memory.h"
#include "primitives/memory/huge_pages.h"
#include "primitives/memory/shared_pool.h"
#include "primitives/memory/spares.h"

namespace kvx {
namespace {

TEST(CheckedSize, RemembersOverflowAndNegativeOperands) {
    EXPECT_EQ((CheckedSize(65535) * 65535 + 1).fit<uint32_t>(), 4294836226u);
    EXPECT_EQ((CheckedSize(65535) * 65535).fit<int32_t>(), std::nullopt);
    EXPECT_EQ((CheckedSize(UINT64_MAX) * 2 * 0).fit<uint64_t>(), std::nullopt);
    EXPECT_EQ((CheckedSize(-1) + 1).fit<uint64_t>(), std::nullopt);
}

TEST(AlignedMemory, RefusesCountsThatWouldWrap) {
    const auto block = alloc_aligned<double>(3);
    EXPECT_EQ(align_pointer(block.get(), 32), block.get());
    for (const int count : {0, -1, 0x40000001}) EXPECT_EQ(alloc_aligned<uint32_t>(count), nullptr);
}

TEST(HugePageMemory, LargeBlocksStartOnAHugePageAndSmallOnesOnAVector) {
    const auto alignment_of = [](const void* block) { return uintptr_t{1} << std::countr_zero(uintptr_t(block)); };
    for (const size_t size : {kHugePageSize, 3 * kHugePageSize + 12345}) {
        const auto block = alloc_huge_page_aligned<uint8_t>(size);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(alignment_of(block.get()), kHugePageSize);
        block[size - 1] = 1;
    }
    EXPECT_GE(alignment_of(alloc_huge_page_aligned<uint16_t>(1000).get()), kVectorAlignment);
    EXPECT_EQ(alloc_huge_page_aligned<uint8_t>(0), nullptr);
    EXPECT_EQ(alloc_huge_page_aligned<uint64_t>(CheckedSize(UINT64_MAX / 4)), nullptr);
    EXPECT_EQ(alloc_huge_page_aligned<uint8_t>(SIZE_MAX - 1, HugePageTail::kWholePage), nullptr);
}

// A block from half a huge page up takes a whole one where its tail is rounded up, and so starts on one.
TEST(HugePageMemory, ARoundedTailStartsTheBlockOnAHugePage) {
    const auto on_huge_page = [](const void* block) { return reinterpret_cast<uintptr_t>(block) % kHugePageSize == 0; };
    const struct {
        size_t size;
        HugePageTail tail;
        bool rounded;
    } cases[] = {
        {kHugePageSize / 2, HugePageTail::kFirstPage, true},
        {kHugePageSize / 2, HugePageTail::kWholePage, true},
        {kHugePageSize / 2 - 1, HugePageTail::kFirstPage, false},
        {kHugePageSize / 2 - 1, HugePageTail::kWholePage, false},
        {3 * kHugePageSize / 2, HugePageTail::kWholePage, true},
    };
    for (const auto& [size, tail, rounded] : cases) {
        SCOPED_TRACE(size);
        // Small blocks may start on a huge page by chance: hold a few, so that one of them doesn't.
        bool any_off_page = false;
        std::vector<AlignedArray<uint8_t>> blocks;
        for (int i = 0; i < 4; ++i) {
            blocks.push_back(alloc_huge_page_aligned<uint8_t>(size, tail));
            ASSERT_NE(blocks.back(), nullptr);
            blocks.back()[size - 1] = 1;
            if (!on_huge_page(blocks.back().get())) any_off_page = true;
            if (rounded) {
                EXPECT_TRUE(on_huge_page(blocks.back().get()));
            }
        }
        if (!rounded) {
            EXPECT_TRUE(any_off_page);
        }
    }
}

struct Sized {
    int width;
};

// A picture handed out while a reference still holds it would be overwritten under that reference.
TEST(SharedPool, HandsOutOnlyAPictureThatNobodyElseHoldsAndOfTheSizeAsked) {
    SharedPool<Sized> pool;
    int made = 0;
    const auto take = [&](int width) {
        return pool.take([&](const Sized& picture) { return picture.width == width; },
                         [&] { return ++made, std::make_shared<Sized>(Sized{width}); });
    };
    const std::shared_ptr<Sized> held = take(16);
    std::shared_ptr<Sized> released = take(16);
    EXPECT_NE(released, held);
    Sized* const address = released.get();
    released.reset();
    EXPECT_EQ(take(16).get(), address);
    EXPECT_EQ(made, 2);

    // Of another size: both go, and the one still held lives on with its holder alone.
    const std::shared_ptr<Sized> wide = take(32);
    EXPECT_EQ(made, 3);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(take(16)->width, 16);
    EXPECT_EQ(made, 4);
}

// A spare of another size handed out for a picture would be written past its end.
TEST(Spares, GiveTheOnePutBackLastOfThoseThatFitAndMakeOneWhereNoneFits) {
    Spares<std::vector<int>> spares;
    spares.put_back({1});
    spares.put_back({2, 2});
    spares.put_back({3});
    const auto of_size = [](size_t size) {
        return [size](const std::vector<int>& spare) { return spare.size() == size; };
    };
    const auto make = [] { return std::vector<int>{0, 0, 0}; };
    EXPECT_EQ(spares.take(of_size(1), make), std::vector{3});
    EXPECT_EQ(spares.take(of_size(3), make), (std::vector{0, 0, 0}));
    EXPECT_EQ(spares.take(of_size(1), make), std::vector{1});
    EXPECT_EQ(spares.size(), 1u);
    EXPECT_EQ(spares.take(), (std::vector{2, 2}));
    EXPECT_EQ(spares.take(), std::vector<int>{});
}

}  // namespace
}  // namespace kvx
