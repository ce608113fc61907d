/*
 * Maps target names to functions that turn arbitrary bytes into decoder calls. Most go through
 * decode, which cuts the input with take_piece into a stream description, a configuration and
 * packets, opens a codec for the conversion and lets Driver feed it. The G.729 and AAC setting
 * targets call their decoder classes directly, and the AAC ones keep the same order of pieces.
 * Limits on calls or output bound each path, since the input's length says little about the work
 * it causes.
 */
#include <algorithm>
#include <string_view>
#include <vector>

#include "api/media_sample.h"
#include "api/parameters.h"
#include "api/stream_info.h"
#include "corvana/corvana.h"
#include "corvana/parameter_names.h"
#include "engine/components/components.h"
#include "fuzz/targets.h"
#include "media/audio/aac/decoder/aac_decoder.h"
#include "media/speech/decoder/speech_decoder.h"
#include "primitives/bitstream/byte_cursor.h"

namespace fuzz {
namespace {

using namespace kovix;
using namespace kovix::codecs;
using namespace kovix::corvana;

/// A few bytes may rightly stand for many large pictures, so decoding stops after this much work.
constexpr int kMostCalls = 64;
// In bytes, 2 MiB. It is tested before a call, so the last call may pass it by one output.
constexpr size_t kMostOutput = 2 << 20;

// Reads three big-endian 16-bit fields: the subtype, then width and height for video, or sample
// rate and a packed field for audio.
Ref<StreamInfo> describe(bool is_video, int type, Input description) {
    kvx::ByteCursor fields(description);
    const int subtype = fields.be16();
    const int first = fields.be16();
    const int second = fields.be16();
    Ref<StreamInfo> info;
    if (is_video) {
        const auto video = create_video_stream_info();
        video->setFrameWidth(first);
        video->setFrameHeight(second);
        video->setColorFormat(ColorFormat::YUV420);
        info = video;
    } else {
        const auto audio = create_audio_stream_info();
        audio->setSampleRate(first);
        audio->setChannels(second & 0xFF);
        // The high byte counts steps of 8000 and the low byte is the channels: 0x1002 gives 2
        // channels and 128000.
        audio->setBitrate((second >> 8) * 8000);
        info = audio;
    }
    info->setStreamType(type);
    info->setStreamSubType(subtype);
    return info;
}

/// Drives a decoder as the engine does, except that it goes on after a failure.
class Driver {
public:
    explicit Driver(Codec& decoder) : decoder_(decoder) {}

    bool exhausted() const { return calls_ >= kMostCalls || produced_ >= kMostOutput; }

    // Offers one packet until the decoder has used it up or a limit is reached. An empty packet
    // makes no call.
    void decode(Input packet) {
        const Ref<MediaSample> input = create_media_sample();
        assign_data(*input, packet);
        for (size_t left = packet.size(); left > 0 && !exhausted(); left = bytes_of(input.get()).size()) {
            // process also returns false when input was consumed without output, so only a call
            // that gave nothing and took nothing ends the packet.
            if (!process(input.get()) && bytes_of(input.get()).size() == left) return;
        }
    }

    // A null input asks for what the decoder still holds; the first call without output ends it.
    void drain() {
        while (!exhausted() && process(nullptr)) {
        }
    }

private:
    bool process(MediaSample* input) {
        ++calls_;
        output_->clear();
        const int size = decoder_.outputBufferSize();
        // The size is asked for before each call, and the shared buffer is replaced only when it
        // is too small.
        if (size > 0 && (!output_->buffer() || output_->buffer()->capacity() < size))
            output_->setBuffer(create_media_buffer(size).get());
        const bool succeeded = decoder_.process(input, output_.get()) && has_data(output_.get());
        // Counted after failures too, so that output from failing calls still uses up the limit.
        produced_ += bytes_of(output_.get()).size();
        return succeeded;
    }

    Codec& decoder_;
    const Ref<MediaSample> output_ = create_media_sample();
    int calls_ = 0;
    size_t produced_ = 0;
};

void decode(int type, int output_type, Input bytes) {
    const Ref<StreamInfo> input = describe(output_type == StreamType::UncompressedVideo, type, take_piece(bytes));
    // The output starts as a copy, so it keeps the input's picture size or its rate and channels.
    const Ref<StreamInfo> output = clone_of(input.get());
    output->setStreamType(output_type);
    output->setStreamSubType(StreamSubType::Unknown);
    if (AudioStreamInfo* audio = as_audio(output.get())) audio->setBitsPerSample(16);

    const Ref<ParameterList> list = create_parameter_list();
    if (const Input config = take_piece(bytes); !config.empty())
        list->addMediaBuffer(Param::DecoderConfig, copy_to_media_buffer(config).get());

    const auto [decoder, params] = createCodecForConversion(type, output_type, list.get());
    if (!decoder || !decoder->open(input.get(), output.get(), params.get())) return;
    Driver driver(*decoder);
    while (!bytes.empty() && !driver.exhausted()) driver.decode(take_piece(bytes));
    driver.drain();
}

/// The family of G.729 has no route through the public interface. Each frame is a byte of its type (-1 to 4) and the
/// bytes of that type; the top bit of the type byte switches the postfilter on.
void decode_speech_frames(Input bytes) {
    // One decoder serves all frames, so that each frame meets the state left by those before it.
    kvx::speech::SpeechDecoder decoder;
    std::array<int16_t, kvx::speech::kFrameSize> frame;
    for (int calls = 0; !bytes.empty() && calls < 4096; ++calls) {
        // The remainder 0 to 5 becomes -1 to 4. For 0x82, 130 % 6 is 4, which gives type 3, with
        // the postfilter on.
        const auto type = kvx::speech::SpeechFrameType{bytes[0] % 6 - 1};
        // A frame cut off by the end of the input is passed short. The loop's test for empty input
        // keeps size() - 1 from wrapping.
        const size_t size = std::min(bytes.size() - 1, type == kvx::speech::SpeechFrameType::kSid
                                                           ? size_t{kvx::speech::kSidFrameBytes}
                                                           : kvx::speech::SpeechDecoder::frame_bytes(type));
        decoder.decode(type, bytes.subspan(1, size), frame, bytes[0] & 0x80);
        // The type byte is always dropped, so even a frame without data moves on.
        bytes = bytes.subspan(1 + size);
    }
}

/// The AAC decoder's own settings and object types have no route through the public interface. A row names the
/// settings, and may write an object type into the first five bits of the configuration (ISO/IEC 14496-3 1.6.2.1), so
/// that one seed reaches each tool. Without a configuration the packets are an elementary stream: ADTS, ADIF or ALS.
struct AacRow {
    kvx::AACDecoderParams params;
    // 0 leaves the configuration's own object type in place.
    int object_type = 0;
};

kvx::AACDecoderParams aac_params(int sbr_mode, int ps_mode, int layer = -1) {
    kvx::AACDecoderParams params;
    params.sbrMode = sbr_mode;
    params.psMode = ps_mode;
    params.layerToDecode = layer;
    return params;
}

void decode_aac(const AacRow& row, Input bytes) {
    // Skips the description that decode would read, so the same seeds suit both.
    take_piece(bytes);
    const Input piece = take_piece(bytes);
    std::vector<uint8_t> config(piece.begin(), piece.end());
    if (row.object_type != 0 && !config.empty())
        config[0] = static_cast<uint8_t>(row.object_type << 3 | (config[0] & 7));
    kvx::AACDecoderParams params = row.params;
    // Declared before the decoder, and so destroyed after it, because params carries a pointer to
    // it.
    kvx::MediaData initial(config);
    if (!config.empty()) {
        params.input.stream_type = kvx::AudioStreamType::kAacMp4;
        params.initial_data = &initial;
    }
    kvx::AACDecoder decoder;
    if (decoder.Init(&params) != kvx::Status::kOk) return;
    size_t produced = 0;
    // The inner loop does the counting, and a call that breaks out of it isn't counted; such
    // packets are bounded by the input running out.
    for (int calls = 0; !bytes.empty() && calls < kMostCalls && produced < kMostOutput;) {
        kvx::MediaData in(take_piece(bytes));
        for (kvx::MediaData out(1 << 16); calls < kMostCalls && produced < kMostOutput; out.Reset(), ++calls) {
            const size_t left = in.DataSize();
            const kvx::Status status = decoder.ProcessFrame(&in, &out);
            produced += out.DataSize();
            const bool went_on = status == kvx::Status::kOk || status == kvx::Status::kInvalidStream;
            // Success and invalid data both go on, even with no input left, until the status
            // changes or a limit is reached. Another status goes on only if the call took some
            // input and left some.
            if (!went_on && (in.DataSize() == left || in.DataSize() == 0)) break;
        }
        kvx::AudioCodecParams info;
        // The result is unused: the call is here to run the query on whatever state the packet
        // left.
        decoder.GetInfo(&info);
    }
}

}  // namespace

Targets decoders() {
    using namespace StreamType;
    const auto audio = [](int type) { return std::bind_front(decode, type, Lpcm); };
    const auto video = [](int type) { return std::bind_front(decode, type, UncompressedVideo); };
    using Params = kvx::AACDecoderParams;
    // The binding stores its own copy of the row, so the targets outlive this function's locals.
    const auto aac = [](AacRow row) { return std::bind_front(decode_aac, row); };
    const auto tools = aac_params(Params::kSbrComplex, Params::kPsOff);
    crv_initialize();  // as a job requires; it picks this processor's primitives over the generic ones
    return {
        {"aac", audio(Aac)},
        {"aac-bsac", aac({aac_params(Params::kSbrComplex, Params::kPsOff, 1), 22})},
        {"aac-ltp", aac({tools, 4})},
        {"aac-main", aac({tools, 1})},
        {"aac-ps", aac({aac_params(Params::kSbrComplex, Params::kPsFull)})},
        {"aac-ps-baseline", aac({aac_params(Params::kSbrComplex, Params::kPsBaseline)})},
        {"aac-sbr-low-power", aac({aac_params(Params::kSbrLowPower, Params::kPsOff)})},
        {"aac-ssr", aac({tools, 3})},
        {"ac3", audio(Ac3)},
        {"alaw", audio(AlawPcm)},
        {"g726", audio(G726Adpcm)},
        {"g729", decode_speech_frames},
        {"mpeg-audio", audio(MpegAudio)},
        {"mulaw", audio(MulawPcm)},
        {"vorbis", audio(Vorbis)},
        {"h261", video(H261)},
        {"h263", video(H263)},
        {"h264", video(H264)},
        {"mjpeg", video(Mjpeg)},
        {"mpeg2", video(Mpeg2Video)},
        {"mpeg4", video(Mpeg4Video)},
        {"picture", video(Bmp)},
        {"vc1", video(Vc1)},
        {"vp8", video(Vp8)},
    };
}

}  // namespace fuzz
