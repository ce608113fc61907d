/*
 * Checks the layer that translates between this library's stream descriptions, samples and buffers
 * and their kvx counterparts. Type codes are compared with tables, bounded fractions with an
 * exhaustive search, and the sample bridges through the state of the sample they wrap. The frame
 * tests use `Picture` as a decoder's memory: `hold` borrows its planes, `settle` or a call that
 * needs the bytes copies them, and `picture` shows whether the borrowing still lasts. Overwriting
 * the planes afterwards, or holding a second picture over a settled one, reveals whether a copy
 * took place.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <random>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/pending_frame.h"
#include "adapters/bridge/sample_bridges.h"
#include "api/color_formats.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "support/files.h"
#include "support/signals.h"

namespace kovix::codecs {
namespace {

using Audio = kvx::AudioStreamType;
using System = kvx::SystemStreamType;
using support::Bytes;

TEST(Fraction, ReducesExactlyWhereItCan) {
    // Common factors go (1920 and 1080 share 120), the sign ends up in the numerator, and a zero
    // on one side leaves a one on the other: 0/5 is 0/1 and 9000/0 is 1/0.
    EXPECT_EQ(reduce_fraction_bounded(1920, 1080, 4096), (Fraction{16, 9}));
    EXPECT_EQ(reduce_fraction_bounded(4, -6, 4096), (Fraction{-2, 3}));
    EXPECT_EQ(reduce_fraction_bounded(0, 5, 4096), (Fraction{0, 1}));
    EXPECT_EQ(reduce_fraction_bounded(9000, 0, 4096), (Fraction{1, 0}));
    // The magnitude of INT64_MIN does not fit in an int64_t, so plain negation would overflow
    // here. The result saturates at the bound and keeps its sign.
    EXPECT_EQ(reduce_fraction_bounded(INT64_MIN, 1, 4096), (Fraction{-4096, 1}));
    EXPECT_EQ(frame_rate_to_fraction(12.5), (Fraction{25, 2}));
    // 23.98 is a rounded 24000/1001, about 23.976. Reducing it exactly would give 1199/50 instead.
    EXPECT_EQ(frame_rate_to_fraction(23.98), (Fraction{24000, 1001}));
    EXPECT_EQ(frame_rate_to_fraction(INFINITY), (Fraction{50000, 1}));
    EXPECT_EQ(frame_rate_to_fraction(0), (Fraction{0, 1}));
}

TEST(Fraction, NoFractionWithinTheBoundIsNearer) {
    constexpr int kBound = 40;
    // The fixed seed repeats the same 500 fractions in every run, so a failure can be reproduced.
    std::mt19937 random(1);
    for (int trial = 0; trial < 500; ++trial) {
        const Fraction exact{static_cast<int>(1 + random() % 5000), static_cast<int>(1 + random() % 5000)};
        const auto distance = [&](Fraction other) {
            return std::abs(fraction_to_double(other) - fraction_to_double(exact));
        };
        double least = INFINITY;
        // Every candidate is tried. The denominator starts at 1 to keep clear of division by zero,
        // while the numerator may be 0: for 1/5000 the nearest value is 0/1, not 1/40.
        for (int p = 0; p <= kBound; ++p) {
            for (int q = 1; q <= kBound; ++q) least = std::min(least, distance({p, q}));
        }
        const Fraction found = reduce_fraction_bounded(exact.numerator, exact.denominator, kBound);
        // Distances are compared rather than the fractions themselves, because two candidates can
        // lie equally near and either is then right. The tolerance only absorbs rounding in the
        // doubles.
        ASSERT_NEAR(distance(found), least, 1e-12) << exact.numerator << "/" << exact.denominator;
    }
}

TEST(KvxMaps, SubtypeAndVersionChooseTheCode) {
    // The third value can overrule the subtype: the same BDAV subtype gives the timed code without
    // it and the plain transport code with 1. Types with no system counterpart come back as
    // undefined.
    const std::pair<PublicType, System> systems[] = {
        {{StreamType::MpegTs, StreamSubType::MpegTsBdav}, System::kMpeg2TransportTimed},
        {{StreamType::MpegTs, StreamSubType::MpegTsBdav, 1}, System::kMpeg2Transport},
        {{StreamType::MpegPs, StreamSubType::Mpeg1System}, System::kMpeg1Program},
        {{StreamType::MpegPs}, System::kMpeg2Program},
        {{StreamType::MpegPes, 0, 2}, System::kMpeg2Pes},
        {{StreamType::Mp4, 0}, System::kMp4},
        {{StreamType::Aac}, System::kUndefined},
        {{StreamType::Ogg}, System::kUndefined},
    };
    for (const auto& [type, expected] : systems)
        EXPECT_EQ(map_public_type_to_kvx_system_type(type), expected) << type.type;

    // A subtype counts only under a type that it belongs to, so Avc1 under Aac is undefined, as is
    // an MpegAudio version of 9.
    const std::pair<PublicType, Audio> audio[] = {
        {{StreamType::MpegAudio, StreamSubType::MpegAudioLayer2, 2}, Audio::kMpeg2Layer2},
        {{StreamType::MpegAudio, 0}, Audio::kMpeg1},
        {{StreamType::MpegAudio, 9}, Audio::kUndefined},
        {{StreamType::Aac, StreamSubType::AacAdif}, Audio::kAac},
        {{StreamType::Aac, StreamSubType::AacMp4}, Audio::kAacMp4},
        {{StreamType::Aac, StreamSubType::Avc1}, Audio::kUndefined},
        {{StreamType::Lpcm, 0}, Audio::kLpcm},
        {{StreamType::G726Adpcm}, Audio::kUndefined},
    };
    for (const auto& [type, expected] : audio) EXPECT_EQ(map_public_audio_type_to_kvx(type), expected) << type.type;

    // Each format must survive the way there and back, so no two formats in this range may share a
    // kvx code.
    for (int format = ColorFormat::Unknown; format < ColorFormat::BGRA32; ++format) {
        EXPECT_EQ(map_kvx_color_format_to_public(map_public_color_format_to_kvx(format)), format);
    }
}

TEST(KvxMaps, RecordsHoldThePixelsShapeAndDescriptionsThePictures) {
    const auto input = create_video_stream_info();
    ASSERT_TRUE(fill_video_stream_info_from_kvx({.width = 720,
                                                 .height = 576,
                                                 .bit_rate = 9,
                                                 .aspect_width = 16,
                                                 .aspect_height = 15,
                                                 .frame_rate = 25,
                                                 .stream_type = kvx::VideoStreamType::kH264,
                                                 .stream_subtype = kvx::VideoStreamSubtype::kAvc1},
                                                *input));
    // The record's 16:15 is the shape of one pixel. The description gets the shape of the whole
    // picture: 720 * 16 to 576 * 15 is 11520:8640, or 4:3. Asking for the pixel aspect reverses
    // the calculation.
    EXPECT_EQ(std::tuple(input->displayRatioWidth(), input->displayRatioHeight(), input->streamSubType()),
              std::tuple(4, 3, StreamSubType::Avc1));
    EXPECT_EQ(pixel_aspect_of_stream_info(*input), (Fraction{16, 15}));

    const auto output = create_video_stream_info();
    set_display_ratio(*output, 32, 18);
    output->setScanType(ScanType::TopFieldFirst);
    kvx::VideoStreamRecord record = fill_kvx_encoder_video_info(*input, output.get());
    // The output's 32:18 replaces the input's 4:3. Over 720x576 pixels that makes a pixel shape of
    // 16/9 * 576/720 = 64/45. The frame rate comes from the input, whose bit rate of 9 is not
    // passed on.
    EXPECT_EQ(std::tuple(record.aspect_width, record.aspect_height, record.frame_rate, record.bit_rate),
              std::tuple(64, 45, 25, 0));
    EXPECT_EQ(record.interlace_type, kvx::InterlaceType::kTopFieldFirst);
    // 64/45 is about 1.422. With both terms at most 10, 10/7 (1.429) is nearer than 7/5 (1.4).
    bound_kvx_aspect_ratio(record, 10);
    EXPECT_EQ(std::pair(record.aspect_width, record.aspect_height), std::pair(10, 7));
    EXPECT_EQ(fill_kvx_encoder_video_info(*input, output.get(), true).aspect_width, 16);
}

TEST(KvxMaps, EightBitPcmIsUnsigned) {
    const auto info = create_audio_stream_info();
    ASSERT_TRUE(
        fill_audio_stream_info_from_kvx({.channels = 2, .bits_per_sample = 8, .stream_type = Audio::kPcm}, *info));
    EXPECT_EQ(std::pair(info->bytesPerFrame(), info->pcmFlags()), std::pair(2, PcmFlags::Unsigned));
    EXPECT_FALSE(fill_audio_stream_info_from_kvx({.stream_type = Audio::kOther}, *info));
}

TEST(SampleBridges, CarryBackWhatWasReadAndWritten) {
    const auto sample = create_media_sample();
    sample->setBuffer(create_media_buffer(10).get());
    sample->buffer()->append(Bytes{1, 2, 3}.data(), 3);
    // The bridge is a temporary that is gone at the end of this statement, and the byte it
    // advanced over must by then be consumed in the sample.
    InSampleMediaData(sample.get()).get()->AdvanceData(1);
    {
        // The inner scope ends the bridge's life before the sample is examined, so the checks
        // below see what it has handed back.
        OutSampleMediaData out(*sample);
        // The buffer holds 10 bytes, of which one is consumed and two are still unread. The room
        // counts only what follows them, so the consumed byte is not regained.
        EXPECT_EQ(out.get()->BufferSize(), 7u);
        out.get()->Append(Bytes{4});
        out.get()->frame_type = kvx::FrameType::kI;
        out.get()->SetTimeStamps(1, 2);
    }
    EXPECT_TRUE(std::ranges::equal(bytes_of(sample.get()), Bytes{2, 3, 4}));
    EXPECT_EQ(std::tuple(sample->endTime(), sample->flags(), sample->pictureType()),
              std::tuple(2, SampleFlags::KeyFrame, PictureType::I));
    EXPECT_EQ(InSampleMediaData(nullptr).get(), nullptr);
}

TEST(SampleBridges, ReceivedBytesGiveBackTheSamplesVectorOnlyWhereNobodyElseHoldsIt) {
    const auto sample = create_media_sample();
    const auto receive = [&](Bytes bytes) {
        SampleMediaData unit(*sample);
        EXPECT_TRUE(unit.ReceiveBytes(bytes));
        EXPECT_TRUE(unit.deliver());
        return bytes;
    };
    Bytes first = {1, 2, 3};
    const uint8_t* const memory = first.data();
    // The sample had no vector to give in exchange, so the caller is left with one that owns no
    // memory.
    EXPECT_EQ(receive(std::move(first)).capacity(), 0u);
    const Bytes given_back = receive({4, 5});
    EXPECT_TRUE(given_back.empty());
    // The same address shows that the allocation of `first` went into the sample and came back,
    // emptied but ready for reuse.
    EXPECT_EQ(given_back.data(), memory);
    EXPECT_TRUE(std::ranges::equal(bytes_of(sample.get()), Bytes{4, 5}));

    // A second reference to the buffer forbids taking its vector away. The sample must get another
    // buffer, and the holder keeps reading 4, 5.
    const Ref<MediaBuffer> held(sample->buffer());
    EXPECT_EQ(receive({6}).capacity(), 0u);
    EXPECT_TRUE(std::ranges::equal(bytes_of(held.get()), Bytes{4, 5}));
    EXPECT_TRUE(std::ranges::equal(bytes_of(sample.get()), Bytes{6}));
}

/// A 6x4 picture of 4:2:0 in rows of 16 bytes, as a decoder keeps it, whose margins hold what no frame may show.
class Picture {
public:
    static constexpr int kStride = 16;

    // The samples count up from `first` through Y, Cb and Cr, 36 in all, so a misplaced row or
    // plane shows. Starting at 1 or 100 they never equal 0xEE or the 0x55 of `overwrite`.
    explicit Picture(uint8_t first) : memory_(kStride * 8, 0xEE) {
        for (const kvx::Plane<uint8_t> plane : planes())
            for (int y = 0; y < plane.height; ++y)
                for (int x = 0; x < plane.width; ++x) plane.at(x, y) = first++;
    }

    std::array<kvx::Plane<uint8_t>, 3> planes() {
        return {{{memory_.data(), kStride, 6, 4}, {&memory_[64], kStride, 3, 2}, {&memory_[96], kStride, 3, 2}}};
    }
    std::array<kvx::Plane<const uint8_t>, 3> samples() {
        const auto [y, cb, cr] = planes();
        return {y, cb, cr};
    }
    /// The frame of `kLayout`: rows of 8 bytes, whose ends are cleared.
    Bytes frame() {
        // The zeros stay in the two bytes after each luma row and the five after each chroma row,
        // where a decoder's margin would have 0xEE.
        Bytes frame(kLayout.total_size, 0);
        for (int i = 0; i < 3; ++i) {
            const kvx::Plane<uint8_t> plane = planes()[i];
            for (int y = 0; y < plane.height; ++y)
                std::copy_n(plane.row(y), plane.width, &frame[kLayout.planes[i].offset + 8 * y]);
        }
        return frame;
    }
    /// The decoder has moved on.
    void overwrite() { std::ranges::fill(memory_, 0x55); }

    static inline const FrameLayout kLayout = *layout_frame(6, 4, ColorFormat::YUV420, 0, 8);

private:
    Bytes memory_;
};

// Reads from the start of the memory whatever the data window is, so `size` must lie within the
// allocation. Calling `start` copies a picture that is still pending, so check `picture` before
// using this.
Bytes memory_of(const MediaBuffer& buffer, int size) {
    return {buffer.start(), buffer.start() + size};
}

TEST(PendingFrame, EveryCallThatShowsOrChangesTheBytesCopiesThePictureInFirst) {
    const std::pair<const char*, std::function<void(MediaBuffer&)>> calls[] = {
        {"data", [](MediaBuffer& frame) { frame.data(); }},
        {"start", [](MediaBuffer& frame) { frame.start(); }},
        {"clone", [](MediaBuffer& frame) { EXPECT_EQ(Ref<MediaBuffer>(adopt(frame.clone()))->dataSize(), 64); }},
        {"append", [](MediaBuffer& frame) { EXPECT_TRUE(frame.append(Bytes{1}.data(), 1)); }},
        {"consume part", [](MediaBuffer& frame) { frame.consume(63); }},
        {"setData", [](MediaBuffer& frame) { EXPECT_TRUE(frame.setData(8, 8)); }},
        {"compact", [](MediaBuffer& frame) { frame.compact(); }},
        {"setCapacity", [](MediaBuffer& frame) { EXPECT_TRUE(frame.setCapacity(100, true)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        Picture picture(1);
        const Ref<PendingFrame> frame = make_ref<PendingFrame>();
        ASSERT_TRUE(frame->hold(Picture::kLayout, picture.samples()));
        // Asking for the size must not copy: the three planes are still pending on the next line.
        EXPECT_EQ(frame->dataSize(), 64);
        EXPECT_EQ(frame->picture().size(), 3u);
        call(*frame);
        picture.overwrite();
        EXPECT_TRUE(frame->picture().empty());
        // The expected bytes come from a fresh picture, because the held one has been overwritten.
        // A copy made too late would contain 0x55.
        EXPECT_EQ(memory_of(*frame, 64), Picture(1).frame());
    }
}

TEST(PendingFrame, LetsGoOfThePictureWithoutCopyingItWhenItsWindowIsEmptied) {
    for (const auto& empty : std::initializer_list<std::function<void(MediaBuffer&)>>{
             [](MediaBuffer& frame) { frame.clear(); }, [](MediaBuffer& frame) { frame.consume(64); }}) {
        Picture first(1), second(100);
        const Ref<PendingFrame> frame = make_ref<PendingFrame>();
        ASSERT_TRUE(frame->hold(Picture::kLayout, first.samples()));
        // Settling puts the first picture into the frame's own memory. If the second were copied
        // as well, it would replace those bytes and the last check would fail.
        frame->settle();
        ASSERT_TRUE(frame->hold(Picture::kLayout, second.samples()));
        empty(*frame);
        EXPECT_TRUE(frame->picture().empty());
        EXPECT_EQ(frame->dataSize(), 0);
        EXPECT_EQ(memory_of(*frame, 64), first.frame());
    }
}

TEST(PendingFrame, GivesThePlanesAsRunsOfRowsWhereverTheyLieUnlessTheFrameHasEndsToClear) {
    const Bytes memory = support::random_bytes(64);
    // With a stride of 4 the chroma rows adjoin. With 5 they start at 32 and 37 for Cb and at 40
    // and 45 for Cr; the planes then share byte 40, which does no harm as they are only read.
    const auto planes = [&](ptrdiff_t chroma_stride) {
        return std::array<kvx::Plane<const uint8_t>, 3>{
            {{memory.data(), 8, 8, 4}, {&memory[32], chroma_stride, 4, 2}, {&memory[40], chroma_stride, 4, 2}}};
    };
    const auto joined = [](std::span<const std::span<const uint8_t>> runs) {
        Bytes bytes;
        for (const std::span<const uint8_t> run : runs) bytes.insert(bytes.end(), run.begin(), run.end());
        return bytes;
    };
    const FrameLayout packed = *layout_frame(8, 4, ColorFormat::YUV420);
    const Ref<PendingFrame> frame = make_ref<PendingFrame>();
    std::vector<std::span<const uint8_t>> runs;

    // A run for each plane whose rows follow each other in the picture.
    ASSERT_TRUE(frame->hold(packed, planes(4)));
    ASSERT_TRUE(frame->runs(runs));
    EXPECT_EQ(joined(runs), Bytes(memory.begin(), memory.begin() + 48));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].data(), &memory[32]);
    frame->settle();
    // Once settled, there is no picture left to point into.
    EXPECT_FALSE(frame->runs(runs));

    // Else a run for each row, from where it lies.
    ASSERT_TRUE(frame->hold(packed, planes(5)));
    ASSERT_TRUE(frame->runs(runs));
    // The luma rows still adjoin and make one run; the two rows of each chroma plane add four.
    ASSERT_EQ(runs.size(), 5u);
    Bytes rows(memory.begin(), memory.begin() + 32);
    for (const size_t start : {32, 37, 40, 45}) rows.insert(rows.end(), &memory[start], &memory[start + 4]);
    EXPECT_EQ(joined(runs), rows);
    EXPECT_EQ(runs[2].data(), &memory[37]);

    // No runs for a frame whose rows have ends to clear.
    Picture picture(1);
    ASSERT_TRUE(frame->hold(Picture::kLayout, picture.samples()));
    // The six samples of a luma row need two cleared bytes after them, and the picture's memory
    // has none to point to.
    EXPECT_FALSE(frame->runs(runs));
}

}  // namespace
}  // namespace kovix::codecs
