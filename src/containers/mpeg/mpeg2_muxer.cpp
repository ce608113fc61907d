#include "containers/mpeg/mpeg2_muxer.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/bridge/fraction.h"
#include "adapters/bridge/kvx_maps.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "base/seconds_text.h"
#include "containers/bridge/kvx_muxer_base.h"
#include "media/systems/mux/chunker.h"
#include "media/systems/mux/mpeg2_muxer.h"
#include "media/systems/mux/multiplex_plan.h"
#include "media/systems/syntax/lpcm.h"

namespace kovix::codecs {
namespace {

/// The multiplexer sends data this long before its time.
constexpr double kTimeOffset = 0.3;
/// The earliest time stamp at which a picture stream's first picture is decoded.
constexpr double kLeastFirstDecodingTime = 0.05;
constexpr size_t kPcmPieceSize = 1024;

class Mpeg2Muxer final : public KvxMuxerBase {
public:
    explicit Mpeg2Muxer(MakeLeadInTrimmer make_lead_in_trimmer)
        : KvxMuxerBase("mpeg2-systems-muxer"), make_lead_in_trimmer_(make_lead_in_trimmer) {}

private:
    std::string_view formatName() const override {
        if (containerType() == StreamType::MpegPs) return "an MPEG program stream";
        if (containerType() == StreamType::MpegPes) return "an MPEG PES stream";
        if (containerSubType() == StreamSubType::MpegTsBdav) return "a BDAV transport stream";
        return "an MPEG transport stream";
    }

    /// Blu-ray's pictures are of video range only.
    bool takesFullRange() const override { return containerSubType() != StreamSubType::MpegTsBdav; }

    /// Each multiplex takes PCM in the discs' form, of the rates and sizes that `pcmForms` gives a coding; `carries`
    /// asks whether a stream has one of them.
    bool carriesCodec(const StreamInfo& input) const override {
        return (input.streamType() == StreamType::Lpcm && as_audio(&input)) || carries(input);
    }

    bool carries(const StreamInfo& input) const override {
        kvx::MuxerInput described;
        if (const AudioStreamInfo* audio = as_audio(&input)) {
            // PCM is taken as signed little-endian integers only.
            if (audio->streamType() == StreamType::Lpcm && audio->pcmFlags() != 0) return false;
            described.record = fill_kvx_audio_info_from_stream_info(*audio);
        } else if (const VideoStreamInfo* video = as_video(&input)) {
            described.record = fill_kvx_video_info_from_stream_info(*video);
        } else {
            return true;  // Neither sound nor pictures: opening refuses it as an invalid input.
        }
        return kvx::can_carry(described, map_public_type_to_kvx_system_type({containerType(), containerSubType()}));
    }

    std::string refusalOf(const StreamInfo& input) const override {
        const AudioStreamInfo* audio = as_audio(&input);
        if (!audio || audio->streamType() != StreamType::Lpcm) return {};
        if (audio->pcmFlags() != 0) return "PCM is taken as signed little-endian integers only";
        return kvx::refusal_of({fill_kvx_audio_info_from_stream_info(*audio)},
                               map_public_type_to_kvx_system_type({containerType(), containerSubType()}));
    }

    /// PCM as the discs code it: DVD's rates in program streams, Blu-ray's in transport streams.
    PcmForms pcmForms() const override {
        if (containerType() == StreamType::MpegTs)
            return {.sample_bits = kvx::systems::kDiscLpcmSampleBits,
                    .sample_rates = kvx::systems::kBdavLpcmSampleRates,
                    .channel_layouts = kvx::systems::kBdavLpcmLayouts};
        return {.sample_bits = kvx::systems::kDiscLpcmSampleBits, .sample_rates = kvx::systems::kDvdLpcmSampleRates};
    }

    /// ISO/IEC 13818-1 2.4.3.2.
    bool isOfTransportPackets() const override { return containerType() == StreamType::MpegTs; }

    std::unique_ptr<kvx::Muxer> createMuxer() override { return std::make_unique<kvx::MPEG2Muxer>(); }

    kvx::Status initMuxer(kvx::Muxer& muxer, kvx::MuxerParams& params) override {
        pcm_byte_rates_.assign(params.inputs.size(), 0);
        lead_ins_.clear();
        first_stamps_.assign(params.inputs.size(), std::nullopt);
        last_stamps_.assign(params.inputs.size(), std::nullopt);
        origin_.reset();
        held_.clear();
        held_bytes_ = 0;
        for (size_t index = 0; index < params.inputs.size(); ++index)
            lead_ins_.push_back(
                make_lead_in_trimmer_(leadIn(static_cast<int>(index)), isLeadInExact(static_cast<int>(index))));
        for (size_t index = 0; index < params.inputs.size(); ++index) {
            const StreamInfo* const input = inputs()->at(static_cast<int>(index));
            // Time stamps count 90 kHz (ISO/IEC 13818-1 2.4.3.7), so no two pictures may lie closer than one tick.
            if (const VideoStreamInfo* video = as_video(input);
                video && video->frameRate() > kvx::systems::kTimeStampRate) {
                fail(CodecError::InvalidParams,
                     frame_rate_beyond(video->frameRate(), kvx::systems::kTimeStampRate,
                                       "the time stamps of program and transport streams carry"));
                return kvx::Status::kOutOfRange;
            }
            auto* const audio = std::get_if<kvx::AudioStreamRecord>(&params.inputs[index].record);
            if (!audio || input->streamType() != StreamType::Lpcm) continue;

            const double byte_rate = 1.0 * audio->sample_rate * audio->channels * ((audio->bits_per_sample + 7) / 8);
            if (as_audio(input)->pcmFlags() != 0 || byte_rate <= 0 || byte_rate > INT_MAX / 8)
                return kvx::Status::kUnsupported;
            pcm_byte_rates_[index] = byte_rate;
            audio->bit_rate = static_cast<int>(8 * byte_rate);
        }
        return muxer.Init(&params);
    }

    bool writeSample(MediaSample& sample, int input_index) override {
        if (!sample.buffer()) return fail(CodecError::InvalidParams);
        LeadInTrimmer& lead_in = *lead_ins_[input_index];
        if (lead_in.leavesOut(sample, *inputs()->at(input_index))) {
            sample.buffer()->consume(sample.buffer()->dataSize());
            return true;
        }
        // The time stamps carry the rest of the lead-in, which no header frame tells here.
        lead_in.takeDelay();
        if (const std::optional<std::vector<uint8_t>> frame = lead_in.takeFirstFrame()) {
            const Ref<MediaBuffer> buffer = create_media_buffer(static_cast<int>(frame->size()));
            if (!buffer || !buffer->append(frame->data(), static_cast<int>(frame->size())))
                return fail(CodecError::OutOfMemory);
            sample.setBuffer(buffer.get());
        }
        if (origin_) return writeUnit(sample, input_index);
        // Until the origin is known, the samples wait here, with the buffer that the library's own sample lends, else
        // as copies. A stream that begins once it is fixed without that stream is stamped from the clock's start as
        // the others are: the clock begins with a decoding time, at or before the presented times that fixed it.
        if (!notePresented(input_index, sample)) return false;
        if (sample.startTime() >= 0 && !first_stamps_[input_index])
            first_stamps_[input_index] =
                sample.startTime() - decode_delay(sample) - leadIn(input_index) - missingLead(sample, input_index);
        Ref<MediaSample> held = create_media_sample();
        copy_properties(sample, *held);
        if (MediaBuffer* buffer = lendable_buffer(sample)) {
            // Lent on, the buffer goes to the multiplexer as it would have, without a copy of the picture here and
            // another in the multiplexer's own memory.
            held->setBuffer(buffer);
            set_lends_its_buffer(*held);
            sample.setBuffer(nullptr);
        } else {
            if (!assign_data(*held, bytes_of(&sample))) return fail(CodecError::OutOfMemory);
            sample.buffer()->consume(sample.buffer()->dataSize());
        }
        held_bytes_ += static_cast<size_t>(data_size(held.get()));
        held_.push_back({.input = input_index, .sample = std::move(held)});
        return writeHeldOnceTheOriginIsKnown();
    }

    bool endInput(int input_index) override {
        if (origin_) return KvxMuxerBase::endInput(input_index);
        held_.push_back({.input = input_index});
        return writeHeldOnceTheOriginIsKnown();
    }

    /// The clock begins with the earliest of the times at which the inputs' first units are decoded, wherever the
    /// inputs' times begin: a file whose times begin seconds on, and one whose pictures decode seconds before they are
    /// shown, give streams that begin at 0 and lead by no more than the earliest unit is decoded before it is shown.
    /// The inputs' first units are awaited as the origin of the presentation is, and as long as the multiplexer
    /// waits for an input.
    bool writeHeldOnceTheOriginIsKnown() {
        if (!presentationOrigin() && held_bytes_ <= kvx::MPEG2Muxer::kMostStoredBytes) return true;
        for (const std::optional<double>& first : first_stamps_)
            if (first) origin_ = std::min(origin_.value_or(*first), *first);
        if (!origin_) origin_ = 0;
        held_bytes_ = 0;
        for (HeldSample& held : std::exchange(held_, {})) {
            const int input = held.input;
            if (held.sample ? !writeUnit(*held.sample, input) : !KvxMuxerBase::endInput(input)) return false;
        }
        return true;
    }

    /// A picture stream whose first unit brings no decoding time is decoded ahead of its presentation by the
    /// multiplexer's own reckoning. Where the pictures are so far apart that this lead takes more than the offset
    /// leaves, the clock begins that much earlier, so that each picture keeps its decoding time a whole picture
    /// interval from the next, rather than pressed into the time before the first is shown.
    double missingLead(const MediaSample& sample, int input_index) {
        const VideoStreamInfo* video = as_video(inputs()->at(input_index));
        if (!video || decode_delay(sample) > 0) return 0;
        const double lead =
            kvx::video_decoding_lead(video->streamType() == StreamType::H264, video->frameRate(), bytes_of(&sample));
        return std::max(0.0, lead - (kTimeOffset - kLeastFirstDecodingTime));
    }

    bool writeUnit(MediaSample& sample, int input_index) {
        const double lead_in = leadIn(input_index);
        const double start = stamp_of(sample.startTime(), lead_in);
        if (start >= kvx::systems::kLatestTime)
            return fail(
                CodecError::InvalidParams,
                "Stream " + std::to_string(input_index) + " has a sample at " +
                    seconds_text(sample.startTime(), SecondsDigits::kSignificant) +
                    ", later than the clock of a program or transport stream counts (" +
                    seconds_text(kvx::systems::kLatestTime - kTimeOffset + *origin_, SecondsDigits::kSignificant) +
                    ").");
        // Stamps count modulo 2^33 (ISO/IEC 13818-1 2.4.3.7): a step of more than half that reads as one back, and a
        // reader can't tell the pause from a restart of the clock.
        constexpr double kLongestGap =
            static_cast<double>(kvx::systems::kTimeStampPeriod / 2) / kvx::systems::kTimeStampRate;
        std::optional<double>& last = last_stamps_[input_index];
        if (start != kvx::kNoTime && last && start - *last > kLongestGap)
            return fail(CodecError::Unsupported,
                        "Stream " + std::to_string(input_index) + " has a sample at " +
                            seconds_text(sample.startTime(), SecondsDigits::kSignificant) + ", " +
                            seconds_text(start - *last, SecondsDigits::kSignificant) +
                            " after the one before it: the clock of a program or transport stream tells no gap of "
                            "more than " +
                            seconds_text(kLongestGap, SecondsDigits::kSignificant) + " from a step back.");
        if (start != kvx::kNoTime) last = std::max(last.value_or(start), start);
        if (pcm_byte_rates_[input_index] > 0) return writePcm(*sample.buffer(), start, input_index);

        // The multiplexer takes an end time before the start for the decoding time.
        const double delay = decode_delay(sample);
        kvx::MediaData unit(bytes_of(&sample));
        unit.SetTimeStamps(start, delay > 0 ? start - delay : stamp_of(sample.endTime(), lead_in));
        // The library's own sample may leave its buffer with the multiplexer, which takes one back that it has written.
        if (MediaBuffer* buffer = lendable_buffer(sample))
            unit.holder = std::shared_ptr<const void>(buffer, [kept = Ref<MediaBuffer>(buffer)](const void*) {});
        if (!putData(unit, input_index)) return false;
        if (unit.holder.use_count() > 1) leave_buffer(sample, kept_);
        if (MediaBuffer* buffer = sample.buffer()) buffer->consume(buffer->dataSize());
        return true;
    }

    /// In pieces, each with its own time.
    bool writePcm(MediaBuffer& buffer, double start, int input_index) {
        for (size_t offset = 0; buffer.dataSize() > 0; offset += kPcmPieceSize) {
            const kvx::ByteSpan rest = bytes_of(&buffer);
            kvx::MediaData piece(rest.first(std::min(rest.size(), kPcmPieceSize)));
            const double elapsed = static_cast<double>(offset) / pcm_byte_rates_[input_index];
            piece.SetTimeStamps(start >= 0 ? start + elapsed : kvx::kNoTime, kvx::kNoTime);
            if (!putData(piece, input_index)) return false;
            buffer.consume(static_cast<int>(piece.DataSize()));
        }
        return true;
    }

    /// A stream's lead-in is never presented, so its time stamps are that much earlier than its samples' times. None
    /// is below 0, as the first of a stream that begins after the origin was fixed without it might be.
    double stamp_of(double seconds, double lead_in) const {
        return seconds >= 0 ? std::max(0.0, seconds - lead_in - *origin_ + kTimeOffset) : kvx::kNoTime;
    }

    MakeLeadInTrimmer make_lead_in_trimmer_;
    std::vector<double> pcm_byte_rates_;                    ///< By input; 0 for those that are not PCM
    std::vector<std::unique_ptr<LeadInTrimmer>> lead_ins_;  ///< By input
    KeptBuffers kept_;                                      ///< Of samples that the multiplexer has held or holds
    /// By input: when its first timed sample is decoded, less its lead-in.
    std::vector<std::optional<double>> first_stamps_;
    std::vector<std::optional<double>> last_stamps_;  ///< By input: the latest time stamp of its samples so far
    /// The time of the inputs at which the clock begins, `kTimeOffset` before the first time stamp; known once every
    /// input has begun or ended.
    std::optional<double> origin_;
    /// A sample, or the end of an input where it has none.
    struct HeldSample {
        int input = 0;
        Ref<MediaSample> sample;
    };
    std::vector<HeldSample> held_;  ///< What came before the origin was known, in turn
    size_t held_bytes_ = 0;
};

}  // namespace

Ref<Muxer> create_mpeg2_muxer(MakeLeadInTrimmer make_lead_in_trimmer) {
    return make_ref<Mpeg2Muxer>(make_lead_in_trimmer);
}

}  // namespace kovix::codecs
