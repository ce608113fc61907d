/*
 * Encodes 16-bit interleaved PCM into Vorbis packets, one per call. `open` picks the rate setup,
 * starts the engine and makes the header packets; `process` hands those out first, then pulls
 * packets and feeds PCM only when the engine has nothing further to give. Times come from the
 * first input sample's start plus the granule position. Input without data marks the end of the
 * stream, after which the remaining packets are drained call by call until `NoOutput`.
 */
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "adapters/vorbis/vorbis_codecs.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/stream_text.h"
#include "api/uncompressed_form.h"
#include "media/audio/vorbis/vorbis_stream.h"
#include "metadata/vorbis/vorbis_comments.h"
#include "primitives/bitstream/byte_order.h"

namespace kovix::codecs {
namespace {

constexpr int kChunkFrames = 1024, kMaxChannels = 255;

// The cast yields null for null `params` and for settings of another codec alike, so both get the
// default quality.
double quality_of(const CodecParams* params) {
    const auto* settings = dynamic_cast<const VorbisEncoderParams*>(params);
    return settings ? settings->quality : VorbisEncoderParams().quality;
}

// Constant mode pins the highest, nominal and lowest rate to one value; average mode leaves both
// bounds open. Any other mode goes by quality, and the output's bit rate is then not used.
bool choose_rate(vorbis_info& info, const AudioStreamInfo& input, const StreamInfo& output, const CodecParams* params) {
    const long channels = input.channels(), rate = input.sampleRate(), bit_rate = output.bitrate();
    constexpr long kUnbounded = -1;
    switch (output.bitrateMode()) {
        case BitrateMode::Cbr: return vorbis_encode_init(&info, channels, rate, bit_rate, bit_rate, bit_rate) == 0;
        case BitrateMode::Abr: return vorbis_encode_init(&info, channels, rate, kUnbounded, bit_rate, kUnbounded) == 0;
        default: return vorbis_encode_init_vbr(&info, channels, rate, static_cast<float>(quality_of(params))) == 0;
    }
}

/// Why `choose_rate` found no setup: the bit rate and mode, or the quality, that the encoder has none for.
std::string rate_refusal(const AudioStreamInfo& input, const StreamInfo& output, const CodecParams* params) {
    const int mode = output.bitrateMode();
    const std::string sound = " for " + sound_text(input.channels(), input.sampleRate()) + ".";
    if (mode != BitrateMode::Cbr && mode != BitrateMode::Abr) {
        std::ostringstream quality;
        // A stream prints 0.4 as "0.4", where `std::to_string` would give "0.400000".
        quality << quality_of(params);
        return "Vorbis is encoded at no quality of " + quality.str() + sound;
    }
    const std::string kind = mode == BitrateMode::Cbr ? "constant" : "average";
    if (output.bitrate() <= 0) {
        return std::string("Vorbis at ") + (mode == BitrateMode::Cbr ? "a" : "an") + " " + kind +
               " bit rate needs the bit rate, which the output has not.";
    }
    return "Vorbis is encoded at no " + kind + " bit rate of " + std::to_string(output.bitrate()) + " bit/s" + sound;
}

class VorbisEncoder final : public CodecBase {
public:
    VorbisEncoder() : CodecBase("vorbis-enc", "vorbis-enc", CodecFlags::ProvidesOutputBuffer) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override {
        close();
        if (!input || !output) return fail(CodecError::NullPointer);
        const AudioStreamInfo* pcm = as_audio(input);
        if (!pcm || !as_audio(output)) return fail(CodecError::InvalidParams);
        if (pcm->channels() < 1 || pcm->channels() > kMaxChannels) {
            close();
            return fail(CodecError::InvalidParams, "Vorbis codes one to " + std::to_string(kMaxChannels) +
                                                       " channels, not " + std::to_string(pcm->channels()) + ".");
        }
        if (pcm->bitsPerSample() != 16) {
            close();
            return fail(CodecError::InitFailed);
        }
        if (std::string refusal; !start(*pcm, *output, params, refusal)) {
            // `start` creates the engine before it can fail, so without this a refused `open`
            // would leave `isOpen` true.
            close();
            // A setting that the encoder has no setup for is one of the job's values.
            return fail(refusal.empty() ? CodecError::InitFailed : CodecError::InvalidParams, refusal);
        }
        input_info_ = clone_of(input);
        output_info_ = clone_of(output);
        positions_ = kvx::vorbis_channel_positions(pcm->channels());
        input_buffer_size_ = kChunkFrames * frame_size();
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::NullPointer);
        output->clear();
        // Such a call leaves the input untouched, so the caller has to offer the same sample again
        // until the headers are out.
        if (headers_sent_ < headers_.size()) return takeHeader(*output);
        // Writing 0 frames is how libvorbis learns of the end; the exchange makes sure that it is
        // told once, however many draining calls follow.
        if (!has_data(input) && !std::exchange(input_ended_, true)) vorbis_analysis_wrote(&engine_->dsp, 0);

        ogg_packet packet;
        // The stage nearest to the output is asked first: a finished packet, then a block to
        // analyse, then new PCM. One chunk may yield several packets, which later calls fetch
        // before more input is consumed.
        while (vorbis_bitrate_flushpacket(&engine_->dsp, &packet) != 1) {
            if (vorbis_analysis_blockout(&engine_->dsp, &engine_->block) == 1) {
                // Analysis gets no packet to fill because the bitrate manager takes the block and
                // gives out the packets, which managed rates require.
                if (vorbis_analysis(&engine_->block, nullptr) != 0 || vorbis_bitrate_addblock(&engine_->block) != 0)
                    return fail(CodecError::InitFailed);
            } else if (input_ended_ || std::ssize(bytes_of(input)) < frame_size()) {
                // A rest shorter than one frame stays in the input buffer. It must not reach
                // `take_chunk`, where 0 frames would end the stream.
                return fail(CodecError::NoOutput);
            } else if (!take_chunk(*input)) {
                return fail(CodecError::InitFailed);
            }
        }
        // A packet is timed where its sound starts, which is where the one before it ends; the first two packets
        // both start at 0, as the first decodes to nothing but the overlap with the second.
        const double start = first_time_.value_or(0), begins = vorbis_granule_time(&engine_->dsp, granule_);
        // Moves on only after `begins` was read from the old value, and never backwards. At 48000
        // Hz with a first time of 2 s, going from 4800 to 5824 gives a packet from 2.1 s to about
        // 2.121 s.
        granule_ = std::max(granule_, packet.granulepos);
        return deliver(packet, start + begins, start + vorbis_granule_time(&engine_->dsp, granule_), *output);
    }

    // Keeps the metadata, since `open` calls this first and then writes the comments from it.
    bool close() override {
        engine_.reset();
        first_time_.reset();
        granule_ = 0;
        headers_sent_ = 0;
        input_ended_ = false;
        forgetFormats();
        return report(CodecError::Success);
    }

    bool isOpen() const override { return engine_.has_value(); }

    Ref<StreamInfo> inputFor(const StreamInfo& coded) const override { return pcm_16_bit_form_of(coded); }
    SpeakerLayouts speakersFor(const AudioStreamInfo&) const override {
        return {kvx::vorbis_channel_layouts(), kMaxChannels};
    }

    // The headers are made at `open`: they depend on the rate, the channels, the quality and the comments alone.
    bool takeHeader(MediaSample& output) override {
        // Shares its counter with `process`, so a header taken here isn't sent again there.
        output.clear();
        if (!requireOpen() || headers_sent_ == headers_.size()) return false;
        return deliver(headers_[headers_sent_++], 0, kNoTime, output);
    }
    Metadata* metadata() const override { return metadata_.get(); }
    // Takes effect at the next `open`; the comment header of a stream already open is made.
    void setMetadata(Metadata* metadata) override { metadata_.reset(metadata); }

private:
    // Valid once `open` has set the positions; stereo gives 2 * 2 = 4 bytes.
    int frame_size() const { return static_cast<int>(positions_.size() * sizeof(int16_t)); }

    /// False, with the reason in `refusal` where a setting is the cause, if the encoder doesn't start.
    bool start(const AudioStreamInfo& input, const StreamInfo& output, const CodecParams* params,
               std::string& refusal) {
        kvx::VorbisStream& stream = engine_.emplace().stream;
        if (!choose_rate(stream.info, input, output, params)) {
            refusal = rate_refusal(input, output, params);
            return false;
        }
        if (!engine_->start(vorbis_analysis_init)) return false;
        // Comments have to be added before `vorbis_analysis_headerout`, which packs them into the
        // second header.
        if (metadata_) {
            for (const std::string& comment : write_vorbis_comments(*metadata_))
                vorbis_comment_add(&stream.comment, comment.c_str());
        }
        return vorbis_analysis_headerout(&engine_->dsp, &stream.comment, &headers_[0], &headers_[1], &headers_[2]) == 0;
    }

    bool take_chunk(MediaSample& input) {
        // Only the first chunk's time counts; later ones follow from the number of samples, so a
        // gap between input times doesn't show in the output.
        if (!first_time_) first_time_ = std::max(input.startTime(), 0.0);
        const std::span<const uint8_t> pcm = bytes_of(&input);
        // With stereo, 6000 bytes hold 1500 frames: 1024 are taken, and 1904 bytes wait for the
        // next round.
        const int frames = std::min(static_cast<int>(pcm.size()) / frame_size(), kChunkFrames);
        float* const* channels = vorbis_analysis_buffer(&engine_->dsp, kChunkFrames);
        for (size_t channel = 0; channel < positions_.size(); ++channel) {
            // Channels are walked in Vorbis order, and the position says where each lies within a
            // PCM frame: position 2 starts at byte 4.
            const uint8_t* sample = pcm.data() + positions_[channel] * sizeof(int16_t);
            // The cast restores the sign of the loaded bits; dividing by 32768 maps -32768 to -1
            // and 16384 to 0.5.
            for (int i = 0; i < frames; ++i, sample += frame_size())
                channels[channel][i] = static_cast<int16_t>(kvx::load_le<uint16_t>(sample)) / 32768.f;
        }
        input.buffer()->consume(frames * frame_size());
        return vorbis_analysis_wrote(&engine_->dsp, frames) == 0;
    }

    bool deliver(const ogg_packet& packet, double start_time, double end_time, MediaSample& output) {
        if (!assign_data(output, {packet.packet, static_cast<size_t>(packet.bytes)}))
            return fail(CodecError::OutOfMemory);
        output.setStartTime(start_time);
        output.setEndTime(end_time);
        // On the last packet the decoder cuts its sound to the span between these two times, so
        // both must be right there.
        output.setFlags(packet.e_o_s ? SampleFlags::LastPacket : 0);
        return true;
    }

    std::optional<kvx::VorbisEngine> engine_;
    Ref<Metadata> metadata_;
    std::vector<int> positions_;
    std::array<ogg_packet, kvx::kVorbisHeaderCount> headers_{};  ///< Their bytes belong to the engine.
    size_t headers_sent_ = 0;
    std::optional<double> first_time_;
    int64_t granule_ = 0;  ///< Where the sound of the last packet ends, in sample frames.
    bool input_ended_ = false;
};

}  // namespace

Ref<Codec> create_vorbis_encoder() {
    return make_ref<VorbisEncoder>();
}

}  // namespace kovix::codecs
