/*
 * Opens a converter between two PCM descriptions of which at least one has no usable sample rate,
 * and checks both the error code and the wording of the refusal.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "adapters/pcm/audio_converter.h"
#include "api/stream_info.h"
#include "corvana/error_info.h"

namespace kovix::codecs {
namespace {

// Channels and sample size are the same on both sides, so the rate is the only thing to refuse.
Ref<AudioStreamInfo> pcm(int sample_rate) {
    Ref<AudioStreamInfo> audio = create_audio_stream_info();
    audio->setStreamType(StreamType::Lpcm);
    audio->setSampleRate(sample_rate);
    audio->setChannels(2);
    audio->setBitsPerSample(16);
    return audio;
}

// Either side may lack a rate: the refusal names the one that does.
TEST(AudioConverter, NamesTheSideThatTellsNoSampleRate) {
    // When both rates are unusable, as with -1 and 0, the input's is the one named.
    const std::tuple<int, int, std::string> cases[] = {
        {0, 8000, "Sound of 0 samples a second can't be converted: the stream tells no sample rate."},
        {8000, 0, "Sound can't be converted to 0 samples a second: the output tells no sample rate."},
        {-1, 0, "Sound of -1 samples a second can't be converted: the stream tells no sample rate."},
    };
    for (const auto& [from, to, refusal] : cases) {
        AudioConverter converter;
        EXPECT_EQ(converter.open(*pcm(from), *pcm(to)), CodecError::InvalidParams) << from << " to " << to;
        EXPECT_EQ(converter.refusal(), refusal);
    }
}

}  // namespace
}  // namespace kovix::codecs
