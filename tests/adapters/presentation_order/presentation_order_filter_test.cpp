#include <gtest/gtest.h>

#include <vector>

#include "adapters/presentation_order/presentation_order_filter.h"
#include "api/media_sample.h"
#include "api/stream_info.h"

namespace kovix::codecs {
namespace {

// As every codec answers it: a missing output sample is a null pointer, whatever the input.
TEST(PresentationOrderFilter, ANullOutputSampleIsANullPointer) {
    for (const int type : {StreamType::H264, StreamType::Mpeg4Video}) {
        const Ref<VideoStreamInfo> info = create_video_stream_info();
        info->setStreamType(type);
        const Ref<Codec> filter = create_presentation_order_filter();
        ASSERT_TRUE(filter->open(info.get(), nullptr, nullptr));
        const Ref<MediaSample> input = create_media_sample();
        for (MediaSample* given : {input.get(), static_cast<MediaSample*>(nullptr)}) {
            EXPECT_FALSE(filter->process(given, nullptr));
            EXPECT_EQ(filter->errorInfo()->code(), CodecError::NullPointer) << type;
        }
    }
}

/// The pictures that the filter makes of one sample of MPEG-4 Visual, in their order of output.
std::vector<std::vector<uint8_t>> pictures_of(const std::vector<uint8_t>& sample) {
    const Ref<VideoStreamInfo> info = create_video_stream_info();
    info->setStreamType(StreamType::Mpeg4Video);
    const Ref<Codec> filter = create_presentation_order_filter();
    EXPECT_TRUE(filter->open(info.get(), nullptr, nullptr));
    const Ref<MediaSample> input = create_media_sample(), output = create_media_sample();
    EXPECT_TRUE(assign_data(*input, sample));
    input->setStartTime(0);
    std::vector<std::vector<uint8_t>> pictures;
    for (MediaSample* given = input.get();
         filter->process(given, output.get()) || filter->errorInfo()->code() != CodecError::EndOfStream;
         given = nullptr)
        if (has_data(output.get())) pictures.emplace_back(bytes_of(output.get()).begin(), bytes_of(output.get()).end());
    return pictures;
}

// A VOP start code with another right behind it has no coding type of its own: it was read from the next code.
TEST(PresentationOrderFilter, AStartCodeThatAnotherFollowsAtOnceIsNoPicture) {
    const std::vector<uint8_t> intra = {0, 0, 1, 0xB6, 0x00, 0x11}, predicted = {0, 0, 1, 0xB6, 0x40, 0x22};
    const std::vector<uint8_t> bare = {0, 0, 1, 0xB6};
    const auto joined = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> bytes;
        for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    const struct {
        std::vector<uint8_t> sample;
        std::vector<std::vector<uint8_t>> pictures;
    } kCases[] = {
        {joined({bare, intra, predicted}), {joined({bare, intra}), predicted}},
        {joined({intra, bare, predicted}), {joined({intra, bare}), predicted}},
    };
    for (const auto& [sample, pictures] : kCases) EXPECT_EQ(pictures_of(sample), pictures);
}

}  // namespace
}  // namespace kovix::codecs
