/*
 * Turns sound that has no header into fixed-length samples, going wholly by the description that
 * the host supplies. The request's description travels through the parameters to the opening step,
 * which checks it, works out frame size, sample size and byte rate from it, and hands these with
 * the reader to the base class. The base class needs nothing more from here to cut up the data.
 */
#include "containers/pcm/pcm_demuxer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "api/audio_format.h"
#include "containers/single_stream/single_stream_demuxer.h"
#include "primitives/memory/checked_size.h"

namespace kovix::codecs {
namespace {

// At 44100 Hz this gives 2205 frames a sample, or 8820 bytes where a frame takes 4.
constexpr int kSamplesPerSecond = 20;

bool is_readable(const AudioStreamInfo& audio) {
    const int type = audio.streamType();
    return (type == StreamType::Lpcm || type == StreamType::AlawPcm || type == StreamType::MulawPcm) &&
           audio.channels() > 0 && audio.sampleRate() > 0 && audio.bitsPerSample() > 0 && pcm_frame_bytes(audio) > 0;
}

/// What the pin leaves open of the values that the bytes alone don't tell, if anything.
std::string missing_value(const AudioStreamInfo& audio) {
    // The first value missing is the one named. The text stays empty where all three are present
    // and the description was refused for its stream type or frame size.
    const char* value = audio.sampleRate() <= 0      ? "sample rate"
                        : audio.channels() <= 0      ? "channel count"
                        : audio.bitsPerSample() <= 0 ? "sample size"
                                                     : nullptr;
    return value ? std::string("The input pin gives no ") + value + ", which headerless sound needs." : "";
}

class PcmDemuxerImpl final : public SingleStreamDemuxer {
public:
    PcmDemuxerImpl() : SingleStreamDemuxer("pcm-demuxer") {}

    /// The data says nothing about itself, so what the host says of it is all there is to read it by.
    Ref<DemuxerParams> paramsFor(const DemuxerRequest& request) const override {
        const Ref<PcmDemuxerParams> params = make_ref<PcmDemuxerParams>();
        params->description = request.description;
        return params;
    }

    // Closing comes before the checks, so a refused call also ends what was open before.
    bool open(Stream* stream, const DemuxerParams* params) override {
        close();
        // The cast gives null for null parameters and for those of another type, so one check
        // below covers both.
        const auto* pcm_params = dynamic_cast<const PcmDemuxerParams*>(params);
        if (!stream) return fail(CodecError::InvalidParams);
        if (!pcm_params || !pcm_params->description)
            return fail(CodecError::InvalidParams, "Headerless sound needs an input pin that describes it.");
        if (!is_readable(*pcm_params->description))
            return fail(CodecError::InvalidParams, missing_value(*pcm_params->description));

        // The frame size and duration are set on a copy, which leaves the host's description as it
        // was.
        const Ref<AudioStreamInfo> audio = clone_of(pcm_params->description.get());
        const int frame_bytes = pcm_frame_bytes(*audio);
        // The division rounds down: 11025 Hz gives 551 frames. A rate below 20 would give 0, hence
        // at least one.
        const int frames_per_sample = std::max(1, audio->sampleRate() / kSamplesPerSecond);
        // A product too large for an int is refused here instead of wrapping round.
        const auto sample_bytes = (kvx::CheckedSize(frames_per_sample) * frame_bytes).fit<int>();
        if (!sample_bytes) return fail(CodecError::InvalidParams);
        const AudioRun run{.block_bytes = frame_bytes,
                           .sample_bytes = *sample_bytes,
                           .bytes_per_second = static_cast<double>(frame_bytes) * audio->sampleRate(),
                           .drops_partial_block = true};

        StreamReader reader(*stream);
        audio->setBytesPerFrame(frame_bytes);
        // A negative size means the length isn't known, and the duration stays unset. The size
        // must be read before the reader is moved away below.
        if (reader.size() >= 0) audio->setDuration(static_cast<double>(reader.size()) / run.bytes_per_second);
        start(std::move(reader), run, {.containerType = audio->streamType(), .streams = {{audio}}});
        return true;
    }

    int containerType() const override { return isOpen() ? splitterInfo()->containerType : StreamType::Unknown; }
};

}  // namespace

Ref<Demuxer> create_pcm_demuxer() {
    return make_ref<PcmDemuxerImpl>();
}

}  // namespace kovix::codecs
