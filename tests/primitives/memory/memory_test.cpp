#include <gtest/gtest.h>

#include "primitives/memory/aligned_memory.h"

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

}  // namespace
}  // namespace kvx
