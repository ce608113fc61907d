// AAC, MPEG audio and AC-3. A sample of an MP4 track is one frame, but other containers deliver runs of frames, cut
// anywhere.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/seconds_text.h"
#include "containers/mp4/writer/sample_converter.h"
#include "media/audio/aac/decoder/adts_frame_blocks.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "media/core/track_info.h"
#include "media/mp4/ac3_specific_box.h"

namespace kovix::codecs::mp4 {
namespace {

/// Where a frame lies, and the header that tells it.
template <typename Header>
struct FrameOf {
    size_t size = 0;
    size_t header_size = 0;  ///< The bytes that are not stored.
    double duration = 0;
    Header header;
};

/// Cuts a stream into frames by their headers, reading each header once. Bytes between frames, such as tags, are
/// dropped.
template <typename Header>
class FrameCutter : public SampleConverter {
public:
    using Frame = FrameOf<Header>;

    /// A last frame that the end of the stream cut short is stored as far as it goes, as a decoder plays it.
    void finish(SampleQueue& samples) override {
        const std::optional<Frame> frame = pending_.size() >= kLongestHeader ? frame_at(pending_) : std::nullopt;
        const ByteSpan last = ByteSpan(pending_).first(std::min(pending_.size(), frame ? frame->size : 0));
        if (frame && in_sync_ && last.size() > frame->header_size && accept(last, frame->header))
            store(last, *frame, next_time_, samples);
        pending_.clear();
    }

    std::string refusal() const override { return refusal_; }

protected:
    /// The frame that `bytes` begin with, of which only the header need be there.
    virtual std::optional<Frame> frame_at(ByteSpan bytes) const = 0;
    /// False for a frame that can't be stored.
    virtual bool accept(ByteSpan /*frame*/, const Header& /*header*/) { return true; }
    /// Whether a frame of `header` can join a track whose first frame has `first`; else the refusal, a sentence.
    virtual std::optional<std::string> change_from(const Header& /*first*/, const Header& /*header*/) const {
        return std::nullopt;
    }
    /// Appends the samples of a frame that `accept` took, which the end of the stream may have cut short: by default
    /// the frame without its header.
    virtual void store(ByteSpan frame, const Frame& framing, double time, SampleQueue& samples) {
        if (frame.size() > framing.header_size)
            samples.push_back({{frame.begin() + framing.header_size, frame.end()}, time, true, framing.duration});
    }
    /// For `accept`: false, with the reason, a sentence.
    bool refuse(std::string reason) {
        refusal_ = std::move(reason);
        return false;
    }
    /// A refusal by `change_from`, where the frame of the new coding starts.
    bool refuse_change(const std::string& change, double time) {
        return refuse("At " + seconds_text(time, SecondsDigits::kMilliseconds) + ", " + change);
    }

    /// `time` is that of the first frame that begins in `unit`.
    bool cut(ByteSpan unit, double time, SampleQueue& samples) {
        pending_.insert(pending_.end(), unit.begin(), unit.end());
        ByteSpan rest = pending_;
        for (;;) {
            if (time != kvx::kNoTime && rest.size() <= unit.size()) next_time_ = std::exchange(time, kvx::kNoTime);
            if (rest.size() < kLongestHeader) break;
            const std::optional<Frame> frame = frame_at(rest);
            bool junk = !frame || !(in_sync_ || is_confirmed(*frame, rest));
            const std::optional<std::string> change =
                !junk && first_ ? change_from(*first_, frame->header) : std::nullopt;
            if (change) {
                // Damage may change a header that still reads. Where the frame after it goes on as the track began,
                // the header alone is damaged; where none follows, its size is too, and it is junk. Only a frame that
                // the next one confirms changes the coding, as where programmes are joined.
                if (rest.size() < frame->size + kLongestHeader) break;
                const std::optional<Frame> next = frame_at(rest.subspan(frame->size));
                if (next && change_from(*first_, next->header)) return refuse_change(*change, next_time_);
                junk = !next;
            }
            if (junk) {
                if (++junk_size_ > kMaxJunkSize) {
                    return refuse("More than " + std::to_string(kMaxJunkSize) +
                                  " bytes in a row of the sound are no frame of it: the stream is damaged.");
                }
                in_sync_ = false;
                rest = rest.subspan(1);
                continue;
            }
            if (frame->size > rest.size()) break;
            if (!accept(rest.first(frame->size), frame->header)) return false;
            if (!first_) {
                first_ = frame->header;
                first_duration_ = frame->duration;
            }
            store(rest.first(frame->size), *frame, next_time_, samples);
            next_time_ += change ? first_duration_ : frame->duration;
            in_sync_ = true;
            junk_size_ = 0;
            rest = rest.subspan(frame->size);
        }
        pending_.erase(pending_.begin(), pending_.end() - std::ssize(rest));
        return true;
    }

private:
    static constexpr size_t kLongestHeader = kvx::aac::AdtsHeader::kBytes;
    static constexpr size_t kMaxJunkSize = 16384;

    /// Junk can look like a header, but hardly like two in a row.
    bool is_confirmed(const Frame& frame, ByteSpan bytes) const {
        return bytes.size() < frame.size + kLongestHeader || frame_at(bytes.subspan(frame.size));
    }

    std::vector<uint8_t> pending_;
    std::optional<Header> first_;
    double first_duration_ = 0;
    double next_time_ = 0;
    bool in_sync_ = true;
    size_t junk_size_ = 0;
    std::string refusal_;
};

/// Takes ADTS frames, or an AudioSpecificConfig and then raw access units.
class AacConverter final : public FrameCutter<kvx::aac::AdtsHeader> {
public:
    explicit AacConverter(bool declared_raw) : declared_raw_(declared_raw) {}

    bool convert(ByteSpan unit, double time, SampleQueue& samples) override {
        if (framing_ == Framing::kUndecided) {
            framing_ = is_configuration(unit) ? Framing::kRaw : Framing::kAdts;
            if (framing_ == Framing::kRaw) {
                description_.configuration.assign(unit.begin(), unit.end());
                config_ = kvx::aac::aac_read_audio_specific_config(unit);
                return true;
            }
        }
        if (framing_ == Framing::kAdts) return cut(unit, time, samples);
        samples.push_back({{unit.begin(), unit.end()}, time, true, next_unit_duration()});
        return true;
    }
    SampleDescription describe() const override { return description_; }

private:
    enum class Framing { kUndecided, kAdts, kRaw };

    /// An ADTS stream that was cut out of a longer one need not begin with a header.
    bool is_configuration(ByteSpan first_unit) const {
        constexpr size_t kLongestConfiguration = 400;
        if (frame_at(first_unit)) return false;
        return declared_raw_ ||
               (first_unit.size() <= kLongestConfiguration && kvx::aac::aac_read_audio_specific_config(first_unit));
    }

    std::optional<Frame> frame_at(ByteSpan bytes) const override {
        const auto header = kvx::aac::aac_read_adts_header(bytes);
        if (!header || header->layer != 0 || header->sample_rate() == 0) return std::nullopt;
        return Frame{header->frame_length, header->size(), 1.0 * header->sample_count() / header->sample_rate(),
                     *header};
    }

    /// A sample of AAC holds one raw data block, so a frame of several gives as many samples. Where a block can't be
    /// found, the last sample holds the rest of the frame, and lasts as long.
    void store(ByteSpan frame, const Frame& framing, double time, SampleQueue& samples) override {
        const kvx::aac::RawDataBlocks blocks = kvx::aac::adts_raw_data_blocks(framing.header, frame);
        const double duration = framing.duration / static_cast<double>(framing.header.block_count());
        for (size_t i = 0; i < blocks.size(); ++i) {
            const double lasts =
                i + 1 < blocks.size() ? duration : framing.duration - duration * static_cast<double>(i);
            if (!blocks[i].empty()) samples.push_back({{blocks[i].begin(), blocks[i].end()}, time, true, lasts});
            time += lasts;
        }
    }

    bool accept(ByteSpan frame, const kvx::aac::AdtsHeader& /*header*/) override {
        if (!description_.configuration.empty()) return true;
        const auto config = kvx::aac::audio_specific_config_of_adts_frame(frame);
        if (!config) return false;
        description_.configuration = kvx::aac::aac_write_audio_specific_config(*config);
        description_.channels = kvx::aac::asc_channel_count(*config);
        description_.sample_rate = kvx::aac::asc_output_sample_rate(*config);
        return true;
    }

    /// The track's one sample description holds for all of its frames: a frame of another configuration, as where a
    /// broadcast joins programmes coded otherwise, is not of the track's format.
    std::optional<std::string> change_from(const kvx::aac::AdtsHeader& first,
                                           const kvx::aac::AdtsHeader& header) const override {
        if (first.profile == header.profile && first.sampling_frequency_index == header.sampling_frequency_index &&
            first.channel_configuration == header.channel_configuration)
            return std::nullopt;
        return coding_of(header) + " follows " + coding_of(first) +
               " in one stream, and an MP4 track is written with one configuration.";
    }

    static std::string coding_of(const kvx::aac::AdtsHeader& header) {
        const std::string_view name = kvx::aac::audio_object_type_name(kvx::aac::aac_adts_object_type(header));
        return (name.empty() ? std::string("AAC") : std::string(name)) + " of " + std::to_string(header.sample_rate()) +
               " Hz and channel configuration " + std::to_string(header.channel_configuration);
    }

    /// Of the next raw access unit: a frame of general audio (ISO/IEC 14496-3 4.5.1.1), or for lossless audio the
    /// frames from one random access point to the next, up to the stream's length (11.2). 0 where the configuration
    /// doesn't tell.
    double next_unit_duration() {
        using kvx::aac::AudioObjectType;
        if (!config_) return 0;
        const int rate = kvx::aac::asc_sample_rate(*config_, false);
        if (rate <= 0) return 0;
        if (const auto& lossless = config_->lossless) {
            const int64_t frames = lossless->random_access;
            const bool knows_length = lossless->samples != kvx::aac::ALSSpecificConfig::kUnknown;
            if (frames == 0 && !knows_length) return 0;
            const int64_t rest = knows_length ? int64_t{lossless->samples} - lossless_samples_ : INT64_MAX;
            const int64_t samples = std::clamp<int64_t>(frames ? frames * lossless->frame_length : rest, 0, rest);
            lossless_samples_ += samples;
            return 1.0 * samples / rate;
        }
        switch (config_->audioObjectType) {
            case AudioObjectType::kMain:
            case AudioObjectType::kLowComplexity:
            case AudioObjectType::kScalableSampleRate:
            case AudioObjectType::kLongTermPrediction:
            case AudioObjectType::kScalable:
            case AudioObjectType::kTwinVq:
            case AudioObjectType::kBsac: return (config_->general_audio.frameLengthFlag ? 960.0 : 1024.0) / rate;
            default: return 0;
        }
    }

    bool declared_raw_;
    std::optional<kvx::aac::AudioSpecificConfig> config_;  ///< Of raw access units.
    int64_t lossless_samples_ = 0;                         ///< Those of each channel in the units so far.
    Framing framing_ = Framing::kUndecided;
    SampleDescription description_{.format = kvx::fourcc("mp4a"), .object_type = ObjectType::kMpeg4Audio};
};

class MpegAudioConverter final : public FrameCutter<kvx::mpa::FrameHeader> {
public:
    bool convert(ByteSpan unit, double time, SampleQueue& samples) override {
        if (!free_format_) {
            const auto header = kvx::mpa::parse_frame_header(unit);
            free_format_ = header && header->is_free_format();
        }
        if (!*free_format_) return cut(unit, time, samples);
        const auto header = kvx::mpa::parse_frame_header(unit);
        if (header && first_stored_) {
            if (const std::optional<std::string> change = change_from(*first_stored_, *header))
                return refuse_change(*change, time);
        }
        if (header) accept(unit, *header);
        samples.push_back(
            {{unit.begin(), unit.end()},
             time,
             true,
             header && header->sample_rate() > 0 ? 1.0 * header->samples_per_frame() / header->sample_rate() : 0});
        return true;
    }

    /// ISO/IEC 14496-1 names the standard of the stream, and a rate of the lower ones is of ISO/IEC 13818-3. The entry
    /// states the first frame's channels and rate, which a stream that had not begun when it was described can't tell.
    SampleDescription describe() const override {
        const bool is_mpeg2 = first_stored_ && kvx::is_mpeg2_audio_rate(first_stored_->sample_rate());
        return {.format = kvx::fourcc("mp4a"),
                .object_type = is_mpeg2 ? ObjectType::kMpeg2Audio : ObjectType::kMpeg1Audio,
                .channels = first_stored_ ? first_stored_->channels() : 0,
                .sample_rate = first_stored_ ? first_stored_->sample_rate() : 0};
    }

private:
    std::optional<Frame> frame_at(ByteSpan bytes) const override {
        const auto header = kvx::mpa::parse_frame_header(bytes);
        if (!header || header->is_free_format()) return std::nullopt;
        return Frame{header->frame_size(), 0, 1.0 * header->samples_per_frame() / header->sample_rate(), *header};
    }

    /// Players take the rate from the sample entry, so a frame of another rate, as where a broadcast or a joined
    /// recording goes on with a programme coded otherwise, can't join the track.
    std::optional<std::string> change_from(const kvx::mpa::FrameHeader& first,
                                           const kvx::mpa::FrameHeader& header) const override {
        if (header.sample_rate() == first.sample_rate()) return std::nullopt;
        return "MPEG audio of " + std::to_string(header.sample_rate()) + " Hz follows MPEG audio of " +
               std::to_string(first.sample_rate()) +
               " Hz in one stream, and an MP4 track is written with one configuration.";
    }

    bool accept(ByteSpan /*frame*/, const kvx::mpa::FrameHeader& header) override {
        if (!first_stored_) first_stored_ = header;
        return true;
    }

    std::optional<bool> free_format_;  ///< Such frames don't tell their size, and are stored as they come.
    std::optional<kvx::mpa::FrameHeader> first_stored_;  ///< Of the first frame, framed or free
};

/// Syncframes, stored whole; the sample entry repeats the first one's coding parameters (ETSI TS 102 366 F.2).
class Ac3Converter final : public FrameCutter<kvx::ac3::SyncInfo> {
public:
    bool convert(ByteSpan unit, double time, SampleQueue& samples) override { return cut(unit, time, samples); }

    SampleDescription describe() const override {
        SampleDescription description{.format = kvx::fourcc("ac-3"), .object_type = ObjectType::kAc3};
        if (!box_) return description;
        description.configuration = kvx::mp4::write_ac3_specific_box(*box_);
        description.channels = box_->channels();
        description.sample_rate = box_->sample_rate();
        return description;
    }

private:
    std::optional<Frame> frame_at(ByteSpan bytes) const override {
        const auto sync = kvx::ac3::parse_sync_info(bytes);
        if (!sync) return std::nullopt;
        return Frame{sync->frame_size(), 0, 1.0 * kvx::ac3::kSamplesPerFrame / sync->sample_rate(), *sync};
    }

    /// Players take the rate from the sample entry, so a frame of another rate can't join the track. A decoder follows
    /// each syncframe's own coding mode.
    std::optional<std::string> change_from(const kvx::ac3::SyncInfo& first,
                                           const kvx::ac3::SyncInfo& sync) const override {
        if (sync.fscod == first.fscod) return std::nullopt;
        return "AC-3 of " + std::to_string(sync.sample_rate()) + " Hz follows AC-3 of " +
               std::to_string(first.sample_rate()) +
               " Hz in one stream, and an MP4 track is written with one configuration.";
    }

    bool accept(ByteSpan frame, const kvx::ac3::SyncInfo& sync) override {
        if (box_) return true;
        kvx::BitReader bits(frame.subspan(kvx::ac3::kSyncInfoSize));
        const auto bsi = kvx::ac3::parse_bit_stream_info(bits);
        if (!bsi) return false;
        box_ = kvx::mp4::Ac3SpecificBox::of_frame(sync, *bsi);
        return true;
    }

    std::optional<kvx::mp4::Ac3SpecificBox> box_;
};

}  // namespace

std::unique_ptr<SampleConverter> create_audio_converter(kvx::AudioStreamType type) {
    if (type == kvx::AudioStreamType::kAac || type == kvx::AudioStreamType::kAacMp4)
        return std::make_unique<AacConverter>(type == kvx::AudioStreamType::kAacMp4);
    if (kvx::audio_stream_type_to_track_type(type) == kvx::TrackType::kMpegAudio)
        return std::make_unique<MpegAudioConverter>();
    if (type == kvx::AudioStreamType::kAc3) return std::make_unique<Ac3Converter>();
    return nullptr;
}

}  // namespace kovix::codecs::mp4
