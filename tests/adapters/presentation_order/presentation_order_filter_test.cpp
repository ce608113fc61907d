#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kovix::codecs
