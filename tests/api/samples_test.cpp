/*
 * Checks the memory side of samples: buffers that own or borrow memory, samples that reuse or
 * exchange buffers, and the plane layout of video frames. A buffer is a block of memory with a
 * window of data in it, given by offset and size. A sample holds one buffer, and whether that may
 * be written again depends on who else has a reference to it. So many tests keep an extra Ref or
 * note a raw address before a call, to see afterwards what was reused. Frame layouts are checked
 * as plain arithmetic first, then with memory attached to a frame.
 */
#include <gmock/gmock.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "api/media_sample.h"
#include "api/reference_imp.h"
#include "api/video_frame.h"
#include "support/fallible_stream.h"

namespace kovix::codecs {
namespace {

using support::Bytes;
using support::counting_bytes;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Copies just the window, from the data offset on, and not the whole capacity.
Bytes content(const MediaBuffer& buffer) {
    return {buffer.data(), buffer.data() + buffer.dataSize()};
}

TEST(MediaBuffer, WindowStaysInsideTheMemory) {
    const auto buffer = create_media_buffer(100);
    // 40 + 60 reaches exactly the end of the 100 bytes, the largest window from this offset.
    EXPECT_TRUE(buffer->setData(40, 60));
    // One byte too many, negative values, and a sum that overflows an int are refused. So is an
    // offset at the very end, even for no data. A refusal leaves the window as it was, which the
    // check after the loop relies on.
    for (const auto& [offset, size] : {std::pair{100, 0}, {40, 61}, {-1, 1}, {1, -1}, {1, INT_MAX}}) {
        EXPECT_FALSE(buffer->setData(offset, size)) << offset << " " << size;
    }
    // A negative count is ignored, and doesn't move the window back.
    buffer->consume(-50);
    EXPECT_FALSE(buffer->append(buffer->data(), INT_MAX));
    EXPECT_EQ(std::pair(buffer->dataOffset(), buffer->dataSize()), std::pair(40, 60));
    // A negative capacity makes an empty buffer, in which the empty window at 0 is still valid.
    EXPECT_TRUE(create_media_buffer(-5)->setData(0, 0));
}

/// Of the `size` bytes from `start`, those that lie in memory.
size_t resident_bytes(const uint8_t* start, size_t size) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore wants an address at the start of a page, so the start is rounded down and the number
    // of pages up. With pages of 4096 bytes, 4096 bytes from address 4112 touch two pages: (4112 +
    // 4096 - 4096 + 4095) / 4096 = 2.
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) / page * page;
    const size_t pages = (reinterpret_cast<uintptr_t>(start) + size - first + page - 1) / page;
    std::vector<unsigned char> in_memory(pages);
    // The largest value makes the caller's upper limit fail, so a failed query can't pass for a
    // small result.
    if (mincore(reinterpret_cast<void*>(first), pages * page, in_memory.data()) != 0) return SIZE_MAX;
    // The lowest bit of each entry says whether the page is in memory. Whole pages are counted, so
    // the result can exceed `size` a little.
    return std::ranges::count_if(in_memory, [](unsigned char flags) { return flags & 1; }) * page;
}

TEST(MediaBuffer, FilledInPartHoldsOnlyThePagesThatItsDataTakes) {
    // An encoder's room for the largest picture that it may code, of which a picture takes a few pages: where the
    // kernel grants huge pages, a buffer filled whole starts on one, and this one must not.
    constexpr int kRoom = 6 << 20, kPicture = 4 << 10;
    const auto buffer = create_media_buffer(kRoom, Filling::kPart);
    ASSERT_NE(buffer, nullptr);
    // Only these 4 KiB are written. The limit of 64 KiB allows for some pages around them, but is
    // far below the 6 MiB of the room.
    std::fill_n(buffer->start(), kPicture, uint8_t{1});
    EXPECT_LE(resident_bytes(buffer->start(), kRoom), size_t{64} << 10);
}

TEST(MediaBuffer, AppendCompactsBeforeItGrows) {
    const Bytes bytes = counting_bytes(90);
    const auto buffer = copy_to_media_buffer(std::span(bytes).first(40));
    // 20 bytes remain at offset 20. Another 15 don't fit behind them, but 35 fit into the 40 as a
    // whole, so the data moves to the front and the capacity stays.
    buffer->consume(20);
    EXPECT_TRUE(buffer->append(&bytes[40], 15));
    EXPECT_EQ(std::pair(buffer->dataOffset(), buffer->capacity()), std::pair(0, 40));
    // Now 35 + 35 = 70 bytes exceed the 40, so the buffer grows, to just what is needed.
    EXPECT_TRUE(buffer->append(&bytes[55], 35));
    EXPECT_EQ(buffer->capacity(), 70);
    EXPECT_THAT(content(*buffer), ElementsAreArray(&bytes[20], 70));
}

TEST(MediaBuffer, AttachedMemoryIsSharedButNeverGrownOrFreed) {
    Bytes memory = {1, 2, 3};
    const auto buffer = create_media_buffer(8);
    // detach hands back attached memory only; a buffer with memory of its own answers null.
    EXPECT_EQ(buffer->detach(), nullptr);
    ASSERT_TRUE(buffer->attach(memory.data(), 3, true));
    // Attached memory isn't the buffer's to release, so it stays attached, as the clone's detach
    // shows two lines on.
    buffer->free();
    // The three attached bytes are full and can't be enlarged, so the append is refused.
    EXPECT_FALSE(buffer->append(memory.data(), 1));
    EXPECT_EQ(clone_of(buffer.get())->detach(), memory.data());

    buffer->consume(1);
    // Setting a capacity moves the remaining data into memory of the buffer's own, which ends the
    // attachment.
    EXPECT_TRUE(buffer->setCapacity(4, true));
    EXPECT_FALSE(buffer->isAttached());
    EXPECT_THAT(content(*clone_of(buffer.get())), ElementsAre(2, 3));
}

TEST(MediaBuffer, MemoryTakenFromAVectorIsItsOwn) {
    Bytes bytes = counting_bytes(6);
    const uint8_t* memory = bytes.data();
    const auto sample = create_media_sample();
    // The sample's reference becomes the only one once this statement ends, which the reuse by
    // allocate_data below depends on.
    sample->setBuffer(take_into_media_buffer(bytes).get());
    MediaBuffer& buffer = *sample->buffer();
    EXPECT_TRUE(bytes.empty());
    // The address is the vector's old one: the bytes were taken over, not copied.
    EXPECT_EQ(buffer.data(), memory);
    EXPECT_THAT(content(buffer), ElementsAreArray(counting_bytes(6)));
    EXPECT_FALSE(buffer.isAttached());
    EXPECT_EQ(buffer.detach(), nullptr);

    const auto copy = clone_of(&buffer);
    EXPECT_NE(copy->data(), memory);
    EXPECT_THAT(content(*copy), ElementsAreArray(counting_bytes(6)));

    // Four bytes remain, and three more make seven, beyond the six taken from the vector. Unlike
    // attached memory, this may grow, with the data kept.
    buffer.consume(2);
    const Bytes more = {9, 9, 9};
    ASSERT_TRUE(buffer.append(more.data(), 3));
    EXPECT_THAT(content(buffer), ElementsAre(2, 3, 4, 5, 9, 9, 9));
    EXPECT_EQ(allocate_data(*sample, 4), &buffer);
    // Here free really gives the memory up, where a buffer with attached memory would keep it.
    buffer.free();
    EXPECT_EQ(buffer.capacity(), 0);
}

TEST(MediaSample, BufferIsUsedAgainOnlyIfNobodyElseHoldsIt) {
    const auto sample = create_media_sample();
    ASSERT_TRUE(assign_data(*sample, Bytes{1, 2, 3}));
    const uint8_t* memory = sample->buffer()->start();
    // Two bytes fit into the memory for three, so it is used again. The window shrinks to two
    // bytes, which is why `kept` reads 1, 2 below and not 1, 2, 3.
    EXPECT_EQ(allocate_data(*sample, 2)->start(), memory);

    // A second holder: from now on the sample has to take another buffer rather than overwrite
    // this one.
    const Ref<MediaBuffer> kept(sample->buffer());
    ASSERT_TRUE(assign_data(*sample, Bytes{7}));
    EXPECT_THAT(content(*kept), ElementsAre(1, 2));
    // A size that an int can't hold gives null; cut to 32 bits it would have been 0 and have
    // seemed to succeed.
    EXPECT_EQ(allocate_data(*sample, size_t{1} << 32), nullptr);
}

TEST(MediaSample, MemoryHandedOverTakesThePlaceOfTheMemoryOfABufferThatNobodyElseHolds) {
    const auto sample = create_media_sample();
    ASSERT_TRUE(assign_data(*sample, Bytes{1, 2, 3}));
    MediaBuffer* buffer = sample->buffer();
    // Both addresses are noted before the exchange, as the memory changes hands in it.
    uint8_t* own = buffer->start();
    size_t capacity = 8;
    kvx::AlignedArray<uint8_t> memory = kvx::alloc_aligned<uint8_t>(capacity);
    uint8_t* given = memory.get();
    std::ranges::copy(counting_bytes(5), memory.get());
    // Nine bytes of data can't lie in a capacity of eight. The refusal must leave `memory` and
    // `capacity` as they are for the next call.
    EXPECT_FALSE(exchange_data(*sample, memory, capacity, 9));
    ASSERT_TRUE(exchange_data(*sample, memory, capacity, 5));
    EXPECT_EQ(sample->buffer(), buffer);
    EXPECT_EQ(std::pair(buffer->start(), buffer->capacity()), std::pair(given, 8));
    EXPECT_THAT(content(*buffer), ElementsAreArray(counting_bytes(5)));
    // The caller gets the sample's former memory with its capacity of 3, ready to be filled in
    // turn.
    EXPECT_EQ(std::pair(memory.get(), capacity), std::pair(own, size_t{3}));
    EXPECT_FALSE(buffer->isAttached());

    // A buffer that another holds keeps its memory, and so does memory that is only lent to a buffer: the sample
    // takes a new buffer, which has none to give back.
    Bytes lent = {7, 7};
    const Ref<MediaBuffer> attached = create_media_buffer(0);
    ASSERT_TRUE(attached->attach(lent.data(), 2, true));
    // The Ref made here keeps the first buffer alive once the sample lets it go, so that its
    // content can still be compared.
    for (const Ref<MediaBuffer>& other : {Ref<MediaBuffer>(buffer), attached}) {
        sample->setBuffer(other.get());
        const Bytes before = content(*other);
        kvx::AlignedArray<uint8_t> more = kvx::alloc_aligned<uint8_t>(4);
        size_t room = 4;
        ASSERT_TRUE(exchange_data(*sample, more, room, 4));
        EXPECT_NE(sample->buffer(), other.get());
        EXPECT_EQ(content(*other), before);
        // The memory went into the new buffer, and the caller is left with null and a room of 0.
        EXPECT_EQ(more, nullptr);
        EXPECT_EQ(room, 0u);
    }
}

TEST(MediaSample, BufferHandedBackKeepsNoMemoryFarLargerThanTheLastData) {
    // Beside the spare, the block keeps buffers that others still hold, the first of them with `held` bytes of data. It
    // once held far more data at once, so that only the last samples judge the spare.
    constexpr int kMany = 8, kFew = 0;
    // With 1 MiB to spare, 200 KiB of data justify keeping it and 100 KiB don't. The data may also
    // be that of a buffer still held, as in the fifth case. A small spare is kept whatever the
    // data, and so is one with no other buffers beside it.
    const struct {
        size_t spare, data, held;
        int others;
        bool keeps_memory;
    } kCases[] = {
        {1 << 20, 200 << 10, 0, kMany, true}, {1 << 20, 100 << 10, 0, kMany, false}, {1 << 20, 0, 0, kMany, false},
        {32 << 10, 16, 0, kMany, true},       {1 << 20, 16, 200 << 10, kMany, true}, {1 << 20, 0, 0, kFew, true},
    };
    for (const auto& [spare, data, held, others, keeps_memory] : kCases) {
        // The 8 MiB are well above what any case holds, so that the limit on the total, tested
        // next, plays no part here.
        KeptBuffers kept = {.buffers = {create_media_buffer(static_cast<int>(spare))}, .most_held = 8 << 20};
        std::vector<Ref<MediaBuffer>> holding;
        for (int i = 0; i < others; ++i) {
            // The references in `holding` make these buffers count as in use, so the first one is
            // the only spare.
            holding.push_back(create_media_buffer(i == 0 ? static_cast<int>(held) : 16));
            holding.back()->setData(0, holding.back()->capacity());
            kept.buffers.push_back(holding.back());
        }
        const MediaBuffer* handed_back = kept.buffers.front().get();
        const auto sample = create_media_sample();
        ASSERT_NE(allocate_data(*sample, data), nullptr);
        // leave_buffer trades: the sample's buffer goes to the back of the kept ones and the spare
        // goes into the sample, so the number kept doesn't change. Both addresses are noted before
        // the trade.
        const MediaBuffer* left = sample->buffer();
        leave_buffer(*sample, kept);
        ASSERT_EQ(sample->buffer(), handed_back);
        ASSERT_EQ(kept.buffers.size(), static_cast<size_t>(others) + 1);
        EXPECT_EQ(kept.buffers.back().get(), left);
        // The spare is handed back in either case; if its memory is too large, it comes with a
        // capacity of 0.
        EXPECT_EQ(handed_back->capacity(), keeps_memory ? static_cast<int>(spare) : 0)
            << spare << " " << data << " " << held << " " << others;
        EXPECT_EQ(handed_back->dataSize(), 0);
    }
}

TEST(MediaSample, BufferHandedBackKeepsNoMemoryBeyondTheMostThatTheBlockHasHeldAtOnce) {
    // Ten pictures of 128 KiB are held, and the spare kept 1 MiB of a larger one: 2.1 MiB for 1.25 MiB of data.
    constexpr int kPicture = 128 << 10, kHeld = 10 * kPicture;
    // Only the earlier maximum differs between the two cases: the same spare goes if there was
    // none and stays if 2 MiB were once held.
    for (const auto& [most_held_before, keeps_memory] : {std::pair(0, false), std::pair(2 << 20, true)}) {
        KeptBuffers kept = {.buffers = {create_media_buffer(1 << 20)}, .most_held = most_held_before};
        std::vector<Ref<MediaBuffer>> holding;
        for (int i = 0; i < 9; ++i) {
            holding.push_back(create_media_buffer(kPicture));
            holding.back()->setData(0, kPicture);
            kept.buffers.push_back(holding.back());
        }
        const MediaBuffer* handed_back = kept.buffers.front().get();
        const auto sample = create_media_sample();
        ASSERT_NE(allocate_data(*sample, kPicture), nullptr);
        leave_buffer(*sample, kept);
        ASSERT_EQ(sample->buffer(), handed_back);
        EXPECT_EQ(handed_back->capacity(), keeps_memory ? 1 << 20 : 0) << most_held_before;
        // The maximum rises to the present 1.25 MiB where it was lower, and isn't lowered from 2
        // MiB.
        EXPECT_EQ(kept.most_held, std::max(most_held_before, kHeld));
    }
}

TEST(MediaSample, BufferHandedBackIsTheSpareWithTheMostMemory) {
    // The largest is in the middle, so a choice by position alone would fail.
    KeptBuffers kept = {.buffers = {create_media_buffer(100), create_media_buffer(300), create_media_buffer(200)}};
    const MediaBuffer* largest = kept.buffers[1].get();
    const auto sample = create_media_sample();
    ASSERT_NE(allocate_data(*sample, 10), nullptr);
    leave_buffer(*sample, kept);
    EXPECT_EQ(sample->buffer(), largest);
}

TEST(MediaSample, BuffersTakenInTurnAreKeptAndOnlySparesTooSmallGo) {
    // A chain fills one while the output writes the other: when the write ends first, both are spare at once. Each
    // buffer is marked, and one made anew is cleared.
    std::vector<Ref<MediaBuffer>> pool;
    // The pool keeps a reference of its own, and the Ref returned here is what marks the buffer as
    // in use. The second value is the first byte, the mark, or -1 without a buffer.
    const auto take = [&](int size) {
        MediaBuffer* buffer = reuse_buffer(pool, size, true);
        return std::pair(Ref(buffer), buffer ? buffer->data()[0] : -1);
    };
    auto [filled, first] = take(1000);
    auto [written, second] = take(1000);
    ASSERT_EQ(std::pair(first, second), std::pair(0, 0));
    filled->data()[0] = 1;
    written->data()[0] = 2;
    for (int frame = 0; frame < 4; ++frame) {
        // Both are let go before either is taken again, so the pool has two spares at that moment.
        written = nullptr;
        filled = nullptr;
        std::tie(filled, first) = take(1000);
        std::tie(written, second) = take(1000);
        // The marks 1 and 2 add up to 3 in either order; a buffer made anew would bring a 0.
        EXPECT_EQ(first + second, 3) << frame;
        EXPECT_EQ(pool.size(), 2u);
    }
    // A larger size drops the spare that can't hold it, and keeps the one that is held.
    written = nullptr;
    // Only `written` was let go, and its 1000 bytes are too few. It leaves the pool and a cleared
    // buffer is added at the back, so the size stays 2.
    const auto [larger, mark] = take(2000);
    EXPECT_EQ(mark, 0);
    ASSERT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool.front(), filled);
    EXPECT_EQ(pool.back(), larger);
    EXPECT_GE(larger->capacity(), 2000);
}

TEST(MediaSample, CloneKeepsAndClearResetsItsProperties) {
    const auto sample = create_media_sample();
    assign_data(*sample, Bytes{1});
    sample->setStartTime(2);
    set_decode_delay(*sample, 0.5);
    const auto copy = clone_of(sample.get());
    // Clearing comes after the clone, whose values must stay. A cleared start time is kNoTime and
    // not 0, which would be a valid time.
    sample->clear();
    EXPECT_EQ(std::tuple(copy->startTime(), decode_delay(*copy), has_data(copy.get())), std::tuple(2, 0.5, true));
    EXPECT_EQ(std::tuple(sample->startTime(), decode_delay(*sample), has_data(sample.get())),
              std::tuple(kNoTime, 0, false));
}

TEST(FrameLayout, RoundsSubsampledPlanesAndPitchesUp) {
    // A depth or stride of 0 means the default. For 11x7, YV12 has 12 * 7 = 84 bytes of luma and
    // two planes of 6 * 4, in all 132, while YUV420 keeps a pitch of 11: 77 + 48 = 125. A given
    // stride holds for the chroma planes too: 32 * 16 + 2 * 32 * 8 = 1024.
    const struct {
        int width, height, format, depth, stride, first_pitch, total;
    } cases[] = {
        {11, 7, ColorFormat::YV12, 0, 0, 12, 132},    {11, 7, ColorFormat::YUV420, 0, 0, 11, 125},
        {5, 2, ColorFormat::BGR24, 0, 0, 16, 32},     {5, 1, ColorFormat::YUY2, 0, 0, 12, 12},
        {4, 3, ColorFormat::NV12, 0, 0, 4, 20},       {16, 2, ColorFormat::YUV420, 10, 0, 32, 96},
        {16, 16, ColorFormat::YV12, 0, 32, 32, 1024}, {16, 2, ColorFormat::UYVY, 0, 32, 32, 64},
        {4, 1, ColorFormat::Y411, 0, 0, 6, 6},        {3, 1, ColorFormat::BGR565, 0, 0, 6, 6},
    };
    for (const auto& [width, height, format, depth, stride, first_pitch, total] : cases) {
        const auto layout = layout_frame(width, height, format, depth, stride);
        ASSERT_TRUE(layout) << format;
        EXPECT_EQ(std::pair(layout->planes[0].pitch, layout->total_size), std::pair(first_pitch, total)) << format;
    }
}

TEST(FrameLayout, RefusesWhatIsEmptyUnknownOrTooLarge) {
    EXPECT_FALSE(layout_frame(0, 1, ColorFormat::GRAY));
    EXPECT_FALSE(layout_frame(1, 1, ColorFormat::Unknown));
    EXPECT_FALSE(layout_frame(1, 1, ColorFormat::GRAY, 4));
    // A row of 16 YUY2 pixels takes 32 bytes, so a stride of 31 is one too few.
    EXPECT_FALSE(layout_frame(16, 16, ColorFormat::YUY2, 0, 31));
    EXPECT_FALSE(layout_frame(16, 16, ColorFormat::GRAY, 0, -16));
    // 2^32 bytes would become 0 in 32 bits.
    EXPECT_FALSE(layout_frame(65536, 65536, ColorFormat::GRAY));
    // The luma plane's 1.6 billion bytes still fit an int, but with chroma it is 2.4 billion, so
    // the total must be checked and not just each plane.
    EXPECT_FALSE(layout_frame(40000, 40000, ColorFormat::YUV420));
    EXPECT_FALSE(layout_frame(INT_MAX, INT_MAX, ColorFormat::Y41P, INT_MAX));
}

TEST(VideoFrame, PointsItsPlanesIntoMemoryThatIsLargeEnough) {
    // Exactly what a 32x16 YV12 frame takes: 512 bytes of luma and two planes of 128.
    Bytes memory(768);
    const auto frame = create_video_frame();
    // Without a layout the frame can't tell how much memory it needs, so init has to come first.
    EXPECT_FALSE(frame->attachData(memory.data(), 768));
    ASSERT_TRUE(frame->init(32, 16, ColorFormat::YV12, 0, 0));
    EXPECT_FALSE(frame->attachData(memory.data(), 767));
    ASSERT_TRUE(frame->attachData(memory.data(), 768));
    // The third plane starts behind the luma and one chroma plane: 512 + 128 = 640.
    EXPECT_EQ(frame->plane(2)->data(), &memory[640]);
    EXPECT_EQ(frame->plane(3), nullptr);
    // A failed init also drops the attached memory, so no planes of the old layout remain.
    EXPECT_FALSE(frame->initFromStreamInfo(nullptr));
    EXPECT_EQ(frame->data(), nullptr);
}

}  // namespace
}  // namespace kovix::codecs
