// What a format says of the PCM that it carries is what its writer takes: the engine completes an output's description
// by these declarations alone, so one that disagrees with the writer would have a job refused at open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/audio_format.h"
#include "api/stream_info.h"
#include "api/streams.h"
#include "base/encoding.h"
#include "engine/components/components.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

// The type and subtype pick the writer, and the name serves failure messages alone.
struct Format {
    const char* name;
    int type;
    int subtype;
};

const Format kFormats[] = {
    {"program stream", StreamType::MpegPs, StreamSubType::Unknown},
    {"transport stream", StreamType::MpegTs, StreamSubType::Unknown},
    {"BDAV transport stream", StreamType::MpegTs, StreamSubType::MpegTsBdav},
    {"WAV", StreamType::Wave, StreamSubType::None},
};

// Describes stereo PCM. The bytes of a frame are derived from the description itself, so they are
// set last, once the other fields are in place.
Ref<AudioStreamInfo> pcm(int sample_rate, int bits, int flags) {
    const Ref<AudioStreamInfo> audio = create_audio_stream_info();
    audio->setStreamType(StreamType::Lpcm);
    audio->setSampleRate(sample_rate);
    audio->setChannels(2);
    audio->setChannelLayout(ChannelLayout::Stereo);
    audio->setBitsPerSample(bits);
    audio->setPcmFlags(flags);
    audio->setBytesPerFrame(pcm_frame_bytes(*audio));
    return audio;
}

/// Why the format's writer refuses to open with `input`; empty where it opens.
std::string refusal_of(const Format& format, Ref<StreamInfo> input) {
    // Each call makes a new writer, so a refusal of one form leaves nothing behind for the next.
    const Ref<Muxer> muxer = createMuxerForContainer(format.type, format.subtype, nullptr, {}).component;
    if (!muxer) return "no writer";
    muxer->inputs()->append(std::move(input));
    // Declared before the stream that writes into it, so the memory is released after the stream.
    std::vector<uint8_t> block(1 << 20);
    const Ref<MemoryStream> stream = create_memory_stream(block.data(), static_cast<int32_t>(block.size()));
    if (!stream->open()) return "no stream";
    const bool opened = muxer->open(stream.get(), nullptr, nullptr);
    // The prefix keeps a refusal without a hint from reading as success, and the hint is fetched
    // before the writer is closed.
    const std::string hint = opened ? "" : "refused: " + wstring_to_utf8(utf16_to_wstring(muxer->errorInfo()->hint()));
    muxer->close();
    return hint;
}

TEST(PcmForms, EveryFormThatAFormatDeclaresIsOneThatItsWriterTakes) {
    for (const Format& format : kFormats) {
        const Ref<Muxer> muxer = createMuxerForContainer(format.type, format.subtype, nullptr, {}).component;
        ASSERT_TRUE(muxer) << format.name;
        const PcmForms forms = muxer->pcmForms();
        // An empty list is taken to mean that the size is not restricted, so common ones are tried
        // in its place; the rates below are treated alike.
        const std::vector<int> sizes = forms.sample_bits.empty()
                                           ? std::vector<int>{8, 16, 24, 32}
                                           : std::vector<int>(forms.sample_bits.begin(), forms.sample_bits.end());
        const std::vector<int> rates = forms.sample_rates.empty()
                                           ? std::vector<int>{8000, 44100, 48000, 96000}
                                           : std::vector<int>(forms.sample_rates.begin(), forms.sample_rates.end());
        // With neither sizes nor a form by size, the fallback sizes alone would hide that nothing
        // is declared.
        EXPECT_TRUE(!forms.sample_bits.empty() || forms.form_by_size) << format.name << " declares no form";
        for (const int bits : sizes) {
            // Where the form follows from the size, 8-bit samples are unsigned and larger ones
            // carry no flags. Without that rule, even 8-bit samples are tried with no flags.
            const int flags = forms.form_by_size && bits == 8 ? PcmFlags::Unsigned : 0;
            for (const int rate : rates)
                EXPECT_EQ(refusal_of(format, pcm(rate, bits, flags)), "")
                    << format.name << ", " << rate << " Hz, " << bits << " bits";
        }
    }
}

}  // namespace
}  // namespace kovix::corvana
