#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "adapters/vorbis/vorbis_codecs.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/stream_text.h"
#include "media/audio/vorbis/vorbis_stream.h"

namespace kovix::codecs {
namespace {

/// Lossy coding overshoots, so the result saturates. Written so that a NaN from a damaged packet ends at a bound.
int16_t to_pcm(float sample) {
    return static_cast<int16_t>(std::min(32767.f, std::max(-32768.f, sample * 32767.f)));
}

/// Counted from the headers on, at the rate that the identification header states: a packet lasts by the block sizes
/// of its mode and of the packet before (Vorbis I, 4.3).
class VorbisLengths final : public PacketLengths {
public:
    double unitsPerSecond() const override {
        return stream_->has_headers() ? static_cast<double>(stream_->info.rate) : 0;
    }
    bool isHeader(std::span<const uint8_t> packet) const override { return kvx::is_vorbis_header(packet); }
    std::optional<double> readHeader(std::span<const uint8_t> packet) override {
        // An identification header behind a whole set begins the next link of a chained stream (Vorbis I, 4.2.2),
        // whose first packet completes no samples.
        constexpr uint8_t kIdentification = 1;
        if (stream_->has_headers() && packet[0] == kIdentification) stream_.emplace();
        if (!stream_->add_header(packet) || !stream_->has_headers()) return std::nullopt;
        return unitsPerSecond();
    }
    int64_t advance(std::span<const uint8_t> packet) override {
        last_samples_ = stream_->has_headers() ? stream_->advance(packet) : 0;
        return last_samples_;
    }
    /// A packet comes again whole.
    int64_t takeBack(std::span<const uint8_t>) override {
        if (stream_->has_headers()) stream_->take_back();
        return last_samples_;
    }

private:
    std::optional<kvx::VorbisStream> stream_{std::in_place};
    int last_samples_ = 0;  ///< Of the last packet.
};

class VorbisDecoder final : public CodecBase {
public:
    VorbisDecoder() : CodecBase("vorbis-dec", "vorbis-dec", CodecFlags::ProvidesOutputBuffer) {}

    bool open(const StreamInfo* input, const StreamInfo*, const CodecParams*) override {
        close();
        if (!as_audio(input)) return fail(input ? CodecError::InvalidParams : CodecError::NullPointer);
        input_info_ = clone_of(input);
        output_info_ = clone_of(input);
        output_info_->setStreamType(StreamType::Lpcm);
        as_audio(output_info_.get())->setBitsPerSample(16);
        engine_.emplace();
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::NullPointer);
        output->clear();
        if (!has_data(input)) return true;
        // A chained Ogg file starts each link with new headers, which may change the sound.
        if (engine_->started && is_identification_header(bytes_of(input))) restart();
        if (!(engine_->started ? decode(*input, *output) : add_header(bytes_of(input)))) return false;
        input->buffer()->clear();
        return true;
    }

    bool close() override {
        engine_.reset();
        first_time_.reset();
        decoded_frames_ = 0;
        restarted_ = false;
        forgetFormats();
        return report(CodecError::Success);
    }

    bool isOpen() const override { return engine_.has_value(); }

    std::unique_ptr<PacketLengths> packetLengthsOf(const AudioStreamInfo& /*coded*/) const override {
        return std::make_unique<VorbisLengths>();
    }

private:
    static bool is_identification_header(std::span<const uint8_t> packet) { return !packet.empty() && packet[0] == 1; }

    /// The sound goes on at the time of the next packet that gives some.
    void restart() {
        engine_.emplace();
        first_time_.reset();
        decoded_frames_ = 0;
        restarted_ = true;
    }

    bool add_header(std::span<const uint8_t> packet) {
        kvx::VorbisStream& stream = engine_->stream;
        const AudioStreamInfo& described = *as_audio(input_info_.get());
        if (!stream.add_header(packet)) return fail(CodecError::InitFailed, stream.fault_of(packet));
        // The chain behind the decoder was built for the sound that the input describes; later headers tell of a
        // change, which the chain follows.
        if (restarted_) {
            const kvx::AudioStreamRecord sound = stream.describe();
            AudioStreamInfo& output = *as_audio(output_info_.get());
            output.setSampleRate(sound.sample_rate);
            output.setChannels(sound.channels);
            output.setChannelLayout(static_cast<int>(sound.channel_mask));
        } else if (stream.info.channels != described.channels() || stream.info.rate != described.sampleRate())
            return fail(CodecError::InitFailed,
                        "The Vorbis identification header describes " +
                            sound_text(stream.info.channels, static_cast<int>(stream.info.rate)) + ", the input " +
                            sound_text(described.channels(), described.sampleRate()) + ".");
        positions_ = kvx::vorbis_channel_positions(stream.info.channels);
        // A setup header that reads whole may hold codebooks that make no prefix code, which shows when they are built.
        return !stream.has_headers() || engine_->start(vorbis_synthesis_init) ||
               fail(CodecError::InitFailed, stream.fault_of(packet));
    }

    bool decode(const MediaSample& input, MediaSample& output) {
        ogg_packet packet = kvx::packet_of(bytes_of(&input));
        // A packet that damage left unreadable is lost, as a lost page is: the sound goes on at the next one's time.
        if (vorbis_synthesis(&engine_->block, &packet) != 0) return true;
        if (vorbis_synthesis_blockin(&engine_->dsp, &engine_->block) != 0) return fail(CodecError::Unsupported);
        float** channels = nullptr;
        const int available = vorbis_synthesis_pcmout(&engine_->dsp, &channels);
        if (const int frames = frames_to_keep(input, available); frames > 0) {
            if (!interleave(channels, frames, output)) return fail(CodecError::OutOfMemory);
            const double rate = engine_->stream.info.rate, counted = static_cast<double>(decoded_frames_) / rate;
            // Behind a gap, as lost pages leave, the sound goes on at its packet's time, and the gap becomes silence.
            constexpr double kGap = 0.01;
            if (!first_time_ || input.startTime() > *first_time_ + counted + kGap)
                first_time_ = std::max(input.startTime(), 0.0) - (first_time_ ? counted : 0);
            output.setStartTime(*first_time_ + counted);
            decoded_frames_ += frames;
        }
        return vorbis_synthesis_read(&engine_->dsp, available) == 0 || fail(CodecError::Unsupported);
    }

    /// A stream may end in the middle of its last packet.
    int frames_to_keep(const MediaSample& input, int available) const {
        if (!(input.flags() & SampleFlags::LastPacket) || input.startTime() < 0 || input.endTime() < input.startTime())
            return available;
        const double frames = std::round((input.endTime() - input.startTime()) * engine_->stream.info.rate);
        return frames < available ? static_cast<int>(frames) : available;
    }

    bool interleave(float* const* channels, int frames, MediaSample& output) const {
        const size_t count = positions_.size();
        const MediaBuffer* buffer = allocate_data(output, frames * count * sizeof(int16_t));
        if (!buffer) return false;
        auto* const pcm = reinterpret_cast<int16_t*>(buffer->data());
        for (size_t channel = 0; channel < count; ++channel)
            for (int i = 0; i < frames; ++i) pcm[i * count + positions_[channel]] = to_pcm(channels[channel][i]);
        return true;
    }

    std::optional<kvx::VorbisEngine> engine_;
    std::vector<int> positions_;
    std::optional<double> first_time_;
    int64_t decoded_frames_ = 0;
    bool restarted_ = false;  ///< Headers after the first have come.
};

}  // namespace

Ref<Codec> create_vorbis_decoder() {
    return make_ref<VorbisDecoder>();
}

}  // namespace kovix::codecs
