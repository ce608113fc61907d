/*
 * Drives the video decoder and encoder adapters with small fake codecs whose results can be worked
 * out by hand. FlatDecoder paints a whole picture with one value and spoils its own memory on the
 * next call, while CornerEncoder returns one sample per plane of the frame before. The fixture
 * shares one input and one output sample among the calls of a test, so the buffer that one call
 * leaves in the output sample is what the next call finds there. An adapter is opened before it is
 * fed, and a null input drains it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/pending_frame.h"
#include "adapters/video/kvx_video_decoder.h"
#include "adapters/video/kvx_video_encoder.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/video_frame.h"
#include "support/fallible_stream.h"

namespace kovix::codecs {
namespace {

using kvx::Status;
using support::Bytes;

/// A coded picture is five bytes: width, height, bit depth, the value of every sample, and how it is damaged. It may
/// decode into memory that the adapter lends.
class FlatDecoder final : public kvx::VideoDecoder {
public:
    // With kByStatus the call itself returns kDamaged; with kByAttribute it returns kOk and only
    // the picture carries the mark.
    enum Damage : uint8_t { kSound, kByStatus, kByAttribute };

    // The samples reference is bound to a field of the adapter, so a test can read where the last
    // picture was put without reaching the decoder.
    explicit FlatDecoder(bool borrows, const uint8_t*& samples) : borrows_(borrows), samples_(samples) {}

    Status ProcessFrame(kvx::MediaData* in, kvx::MediaData* out) override {
        overwrite_last_picture();
        if (!in) return Status::kNeedMoreInput;
        const uint8_t* code = in->DataStart();
        // Only one picture is consumed per call, so bytes behind the first five stay in the input
        // for the caller.
        KVX_TRY(in->AdvanceData(5));
        // The 64 and 32 byte rows of a 64 by 64 picture are multiples of this alignment, while the
        // rows of a 2 by 2 picture are not. The lending test relies on that difference.
        last_picture_.SetAlignment(32);
        KVX_TRY(last_picture_.InitForColorFormat(code[0], code[1], kvx::ColorFormat::kYuv420, code[2]));
        // A null result, from a lender that declines or because there is none, falls back to the
        // decoder's own memory.
        std::shared_ptr<kvx::LentImage> lent =
            borrows_ && picture_lender_ ? picture_lender_->lend(last_picture_) : nullptr;
        KVX_TRY(lent ? last_picture_.AttachImage(std::move(lent)) : last_picture_.AllocImage());
        std::ranges::fill(last_picture_.Data(), code[3]);
        samples_ = last_picture_.DataStart();
        last_picture_.SetTimeStamps(in->StartTime());
        last_picture_.frame_attribute = code[4] == kByAttribute;
        // The picture is delivered before damage is reported, so the output is filled even when
        // the status is kDamaged.
        KVX_TRY(DeliverPicture(out));
        return code[4] == kByStatus ? Status::kDamaged : Status::kOk;
    }
    Status Reset() override {
        overwrite_last_picture();
        return Status::kOk;
    }
    Status Close() override {
        overwrite_last_picture();
        return VideoDecoder::Close();
    }
    Status ResetSkipMode() override { return Status::kOk; }
    Status SetSkipMode(int) override { return Status::kOk; }
    int SkippedFrameCount() override { return 0; }

private:
    /// A delivered picture is valid only until the next call, and may be overwritten then.
    void overwrite_last_picture() {
        // Lent memory belongs to a buffer that a test may still hold, so only the decoder's own
        // memory is spoiled.
        if (!last_picture_.GetLentImage()) std::ranges::fill(last_picture_.Data(), 0xDD);
    }

    bool borrows_;
    const uint8_t*& samples_;
};

// Puts FlatDecoder behind the real adapter. The borrows flag decides whether the decoder asks for
// lent memory at all.
struct FlatDecoderAdapter final : KvxVideoDecoder {
    explicit FlatDecoderAdapter(bool borrows = false) : KvxVideoDecoder("flat-dec", nullptr), borrows(borrows) {}
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override {
        return std::make_unique<FlatDecoder>(borrows, decoded_samples);
    }

    bool borrows;
    /// Where the decoder put the last picture.
    const uint8_t* decoded_samples = nullptr;
};

/// Codes a frame as the last sample of each plane, and holds each frame back until the next call.
class CornerEncoder final : public kvx::VideoEncoder {
public:
    Status Init(kvx::BaseCodecParams* params) override {
        params_ = *kvx::VideoEncoderParams::DynamicCast(params);
        return Status::kOk;
    }
    Status GetInfo(kvx::BaseCodecParams* params) override {
        *kvx::VideoEncoderParams::DynamicCast(params) = params_;
        return Status::kOk;
    }
    Status ProcessFrame(kvx::MediaData* in, kvx::MediaData* out) override {
        // The exchange leaves held_ empty, so a frame is given out once and a second drain finds
        // nothing. It must come before the new frame is read, or both would end up in one output.
        KVX_TRY(out->Append(std::exchange(held_, {})));
        // The time is that of the frame being given out, as held_time_ is replaced only further
        // down. The end time of 99 is a marker that the adapter's output is expected not to show.
        out->SetTimeStamps(held_time_, 99);
        if (const auto* picture = kvx::VideoData::DynamicCast(in)) {
            for (int index = 0; index < picture->PlaneCount(); ++index) {
                const auto plane = picture->GetPlane(index);
                held_.push_back(plane.at(plane.width - 1, plane.height - 1));
            }
            held_time_ = picture->StartTime();
        }
        // The first call and a drain with nothing held leave the output empty, which the adapter
        // reports as NoOutput.
        return out->DataSize() ? Status::kOk : Status::kNeedMoreInput;
    }
    Status Reset() override { return Status::kOk; }

private:
    kvx::VideoEncoderParams params_;
    Bytes held_;
    double held_time_ = 0;
};

struct CornerEncoderAdapter final : KvxVideoEncoderImpl {
    CornerEncoderAdapter() : KvxVideoEncoderImpl("corner-enc", nullptr) {}
    std::unique_ptr<kvx::VideoEncoder> createEncoder() override { return std::make_unique<CornerEncoder>(); }
    bool reportsDisplayRatio() const override { return true; }

    std::unique_ptr<kvx::VideoEncoderParams> createEncoderParams(const VideoStreamInfo& input,
                                                                 const VideoStreamInfo* output,
                                                                 const CodecParams*) override {
        auto params = std::make_unique<kvx::VideoEncoderParams>();
        params->info = fill_kvx_encoder_video_info(input, output, true);
        return params;
    }
};

// Both adapters start unopened, and frames_ starts with no size or format, which a test fills in
// before open when it needs them.
class VideoAdapter : public testing::Test {
protected:
    bool process(Codec& codec, const Bytes& input) {
        assign_data(*input_, input);
        // Each input gets the same start time, so a test can look for 2 on the output.
        input_->setStartTime(2);
        return codec.process(input_.get(), output_.get());
    }
    Bytes output() const { return {bytes_of(output_.get()).begin(), bytes_of(output_.get()).end()}; }

    FlatDecoderAdapter decoder_;
    CornerEncoderAdapter encoder_;
    Ref<VideoStreamInfo> frames_ = create_video_stream_info();
    Ref<MediaSample> input_ = create_media_sample();
    Ref<MediaSample> output_ = create_media_sample();
};

TEST_F(VideoAdapter, DecoderFollowsThePicturesSize) {
    frames_->setStride(4);
    ASSERT_TRUE(decoder_.open(nullptr, frames_.get(), nullptr));
    ASSERT_TRUE(process(decoder_, {2, 2, 8, 7, 0, 99}));
    // Each row takes four bytes: two luma rows of two samples, then one row with a single sample
    // for Cb and one for Cr. The margins read zero.
    EXPECT_EQ(output(), (Bytes{7, 7, 0, 0, 7, 7, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(output_->startTime(), 2);
    // The sixth byte, 99, is left over.
    EXPECT_EQ(input_->buffer()->dataSize(), 1);

    // The picture grows and then shrinks without a new open. Both widths exceed the stride of 4
    // asked for above, and the rows come out with no margin.
    for (const uint8_t size : {64, 6}) {
        ASSERT_TRUE(process(decoder_, {size, size, 8, size, 0}));
        EXPECT_EQ(output(), Bytes(size * size * 3 / 2, size));
        EXPECT_EQ(as_video(decoder_.outputInfo())->frameWidth(), size);
        EXPECT_EQ(decoder_.outputInfo()->streamType(), StreamType::UncompressedVideo);
    }
    EXPECT_FALSE(decoder_.process(nullptr, output_.get()));
    EXPECT_TRUE(decoder_.errorInfo()->isCodecError(CodecError::NoOutput));
    // Draining also empties the output sample, so the previous picture is not mistaken for a new
    // one.
    EXPECT_EQ(output(), Bytes());
}

TEST_F(VideoAdapter, DecoderReusesOnlyABufferThatNobodyElseHolds) {
    ASSERT_TRUE(decoder_.open(nullptr, nullptr, nullptr));
    ASSERT_TRUE(process(decoder_, {2, 2, 8, 1, 0}));
    const uint8_t* memory = output_->buffer()->start();
    ASSERT_TRUE(process(decoder_, {2, 2, 8, 2, 0}));
    EXPECT_EQ(output_->buffer()->start(), memory);

    // This second reference is what forbids reuse: if the next picture went into the same memory,
    // the kept bytes would read 3 instead of 2.
    const Ref<MediaBuffer> kept(output_->buffer());
    ASSERT_TRUE(process(decoder_, {2, 2, 8, 3, 0}));
    EXPECT_TRUE(std::ranges::equal(bytes_of(kept.get()), Bytes(6, 2)));
}

TEST_F(VideoAdapter, DecoderFramesKeepTheirPictureBeyondTheDecodersNextCall) {
    // Each of these calls makes FlatDecoder fill its own memory with 0xDD, so a frame that still
    // pointed there would no longer read 5.
    const std::pair<const char*, std::function<void()>> next_calls[] = {
        {"process",
         [&] {
             EXPECT_TRUE(process(decoder_, {2, 2, 8, 9, 0}));
         }},
        {"drain", [&] { EXPECT_FALSE(decoder_.process(nullptr, output_.get())); }},
        {"reset", [&] { EXPECT_TRUE(decoder_.reset()); }},
        {"close", [&] { EXPECT_TRUE(decoder_.close()); }},
    };
    for (const auto& [name, next_call] : next_calls) {
        // Opening again in each round gives every call the same starting point, whatever the call
        // before it did to the decoder.
        ASSERT_TRUE(decoder_.open(nullptr, nullptr, nullptr));
        ASSERT_TRUE(process(decoder_, {2, 2, 8, 5, 0}));
        const Ref<MediaBuffer> kept(output_->buffer());
        next_call();
        EXPECT_TRUE(std::ranges::equal(bytes_of(kept.get()), Bytes(6, 5))) << name;
    }
}

TEST_F(VideoAdapter, DecoderLendsOnlyBuffersThatNobodyElseHoldsAndOnlyOfTheFramesLayout) {
    FlatDecoderAdapter borrower(true);
    ASSERT_TRUE(borrower.open(nullptr, nullptr, nullptr));
    const auto frame = [](uint8_t value) { return Bytes(64 * 64 * 3 / 2, value); };
    // The first picture tells the layout, so it is copied.
    ASSERT_TRUE(process(borrower, {64, 64, 8, 1, 0}));
    EXPECT_NE(output_->buffer()->data(), borrower.decoded_samples);

    std::vector<Ref<MediaBuffer>> kept;
    // Holding on to each buffer forces a different one to be lent for every picture. The values
    // are compared again after the loop, when a later picture would have overwritten a shared
    // buffer.
    for (uint8_t value = 2; value < 5; ++value) {
        ASSERT_TRUE(process(borrower, {64, 64, 8, value, 0}));
        EXPECT_EQ(output(), frame(value));
        EXPECT_EQ(output_->buffer()->data(), borrower.decoded_samples);
        kept.emplace_back(output_->buffer());
    }
    for (uint8_t value = 2; value < 5; ++value)
        EXPECT_TRUE(std::ranges::equal(bytes_of(kept[value - 2].get()), frame(value)));

    // Once let go, the buffers are lent again.
    std::vector<const uint8_t*> released;
    // The addresses are noted while the buffers are still held. The output sample keeps its own
    // reference to the last one, so the check below asks only for one of the three, not for a
    // certain order.
    for (const Ref<MediaBuffer>& buffer : kept) released.push_back(buffer->data());
    kept.clear();
    for (const uint8_t value : {5, 6}) {
        ASSERT_TRUE(process(borrower, {64, 64, 8, value, 0}));
        EXPECT_TRUE(std::ranges::count(released, output_->buffer()->data()));
        EXPECT_EQ(output(), frame(value));
    }

    // Rows with a margin, which the decoder would not write, or another size: the picture is copied.
    ASSERT_TRUE(process(borrower, {2, 2, 8, 7, 0}));
    // The call before has already made this size known, so here it is the row layout that rules
    // out lending.
    ASSERT_TRUE(process(borrower, {2, 2, 8, 8, 0}));
    EXPECT_NE(output_->buffer()->data(), borrower.decoded_samples);
    EXPECT_EQ(output(), Bytes(6, 8));
    frames_->setStride(96);
    ASSERT_TRUE(borrower.open(nullptr, frames_.get(), nullptr));
    // The first picture after open would be copied in any case; the second shows that the stride
    // of 96 prevents lending too.
    for (const uint8_t value : {9, 10}) ASSERT_TRUE(process(borrower, {64, 64, 8, value, 0}));
    EXPECT_NE(output_->buffer()->data(), borrower.decoded_samples);
    EXPECT_EQ(output().size(), 96u * 96 + 2 * 48 * 32);
}

TEST_F(VideoAdapter, DecoderFailsOnDamageOnlyWithoutConcealmentAndAlwaysOnDeepSamples) {
    VideoDecoderParams params;
    for (const bool conceal : {true, false}) {
        params.concealDefects = conceal;
        ASSERT_TRUE(decoder_.open(nullptr, nullptr, &params));
        for (const uint8_t damage : {FlatDecoder::kByStatus, FlatDecoder::kByAttribute}) {
            // Without concealment the call fails for either kind of damage, yet the six bytes of
            // the picture are still in the output.
            EXPECT_EQ(process(decoder_, {2, 2, 8, 1, damage}), conceal);
            EXPECT_EQ(decoder_.errorInfo()->failed(), !conceal);
            EXPECT_EQ(output().size(), 6u);
        }
        // A depth of 10 bits is refused under both settings, although the picture itself is sound.
        EXPECT_FALSE(process(decoder_, {2, 2, 10, 1, FlatDecoder::kSound}));
        EXPECT_TRUE(decoder_.errorInfo()->isCodecError(CodecError::Unsupported));
    }
}

TEST_F(VideoAdapter, EncoderReadsFramesInPlaceAndDrains) {
    // No size or format has been set yet, so open has nothing to work with.
    EXPECT_FALSE(encoder_.open(frames_.get(), nullptr, nullptr));
    EXPECT_TRUE(encoder_.errorInfo()->isCodecError(CodecError::InvalidParams));
    fill_video_stream_info_from_kvx({.width = 4, .height = 2, .color_format = kvx::ColorFormat::kYuv420}, *frames_);
    frames_->setStride(8);
    set_display_ratio(*frames_, 4, 3);
    ASSERT_TRUE(encoder_.open(frames_.get(), nullptr, nullptr));
    EXPECT_EQ(as_video(encoder_.outputInfo())->displayRatioWidth(), 4);
    // Two luma rows of 8 bytes make 16, and Cb and Cr take 8 each.
    ASSERT_EQ(encoder_.outputBufferSize(), 32);

    // One byte too few in the output and one too few in the input give different errors. Neither
    // frame may reach the encoder, or the first full frame below would push it out instead of
    // giving NoOutput.
    allocate_data(*output_, 31);
    EXPECT_FALSE(process(encoder_, Bytes(32)));
    EXPECT_TRUE(encoder_.errorInfo()->isCodecError(CodecError::InvalidParams));
    allocate_data(*output_, 32);
    EXPECT_FALSE(process(encoder_, Bytes(31)));
    EXPECT_TRUE(encoder_.errorInfo()->isCodecError(CodecError::NotEnoughBuffer));

    // The 64 bytes are two frames of 32, and each call takes one, so the next call passes the same
    // input without refilling it.
    EXPECT_FALSE(process(encoder_, support::counting_bytes(64)));
    EXPECT_TRUE(encoder_.errorInfo()->isCodecError(CodecError::NoOutput));
    ASSERT_TRUE(encoder_.process(input_.get(), output_.get()));
    // The last luma sample lies at 8 + 3 = 11. Cb starts at 16 and Cr at 24, and both are two
    // samples wide, giving 17 and 25. The second frame lies 32 bytes further on.
    EXPECT_EQ(output(), (Bytes{11, 17, 25}));
    EXPECT_EQ(std::pair(output_->startTime(), output_->endTime()), std::pair(2.0, kNoTime));
    ASSERT_TRUE(encoder_.process(nullptr, output_.get()));
    EXPECT_EQ(output(), (Bytes{43, 49, 57}));
    EXPECT_FALSE(encoder_.process(nullptr, output_.get()));
}

TEST_F(VideoAdapter, EncoderReadsADecodersPictureWhereItLies) {
    fill_video_stream_info_from_kvx({.width = 4, .height = 2, .color_format = kvx::ColorFormat::kYuv420}, *frames_);
    ASSERT_TRUE(encoder_.open(frames_.get(), nullptr, nullptr));
    const std::optional<FrameLayout> layout = layout_frame(*frames_);
    ASSERT_TRUE(layout);
    // The decoder's rows lie 16 bytes apart, luma in rows 0 and 1, Cb in row 2 and Cr in row 3, each byte its offset.
    Bytes picture(16 * 4), zeros(picture.size(), 0);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i);
    const auto planes_in = [&](const Bytes& bytes) {
        std::array<kvx::Plane<const uint8_t>, 3> planes;
        for (int i = 0; i < 3; ++i) {
            const PlaneLayout& plane = layout->planes[i];
            // The planes start at offsets 0, 32 and 48 and point into the caller's bytes, which
            // must therefore outlive the hold.
            planes[i] = {&bytes[16 * (i == 0 ? 0 : i + 1)], 16, plane.row_bytes(), plane.height};
        }
        return planes;
    };
    const Ref<PendingFrame> frame = make_ref<PendingFrame>();
    // Zeros are held and settled first, so that a copy of the second picture into the frame's own
    // memory would show up as nonzero bytes at the end.
    ASSERT_TRUE(frame->hold(*layout, planes_in(zeros)));
    frame->settle();
    ASSERT_TRUE(frame->hold(*layout, planes_in(picture)));
    // The frame itself becomes the input buffer, so the fixture's process, which assigns bytes to
    // the input, is not used here.
    input_->setBuffer(frame.get());
    input_->setStartTime(2);
    allocate_data(*output_, 32);

    // The encoder holds the frame back until the next call.
    EXPECT_FALSE(encoder_.process(input_.get(), output_.get()));
    EXPECT_TRUE(encoder_.errorInfo()->isCodecError(CodecError::NoOutput));
    ASSERT_TRUE(encoder_.process(nullptr, output_.get()));
    EXPECT_EQ(output(), (Bytes{16 + 3, 32 + 1, 48 + 1}));
    // The frame was let go of without a copy.
    EXPECT_EQ(frame->dataSize(), 0);
    EXPECT_TRUE(std::all_of(frame->start(), frame->start() + layout->total_size, [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace kovix::codecs
