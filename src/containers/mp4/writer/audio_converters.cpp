// AAC, MPEG audio and AC-3. A sample of an MP4 track is one frame, but other containers deliver runs of frames, cut
// anywhere.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "containers/mp4/writer/sample_converter.h"
#include "media/audio/aac/decoder/adts_frame_blocks.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/aac/headers/program_config.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "media/audio/mpeg/headers/info_header.h"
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
/// dropped. A stream that goes on in another configuration, as where a broadcast joins programmes coded otherwise,
/// goes on under a description of its own, or of the earlier one that it returns to.
template <typename Header>
class FrameCutter : public SampleConverter {
public:
    using Frame = FrameOf<Header>;

    /// A last frame that the end of the stream cut short is stored as far as it goes, as a decoder plays it.
    /// Out of step, no header follows the last one to confirm it: one whose frame the data holds is taken, and the
    /// others are junk.
    void finish(SampleQueue& samples) override {
        const auto frame_of_pending = [&] {
            return pending_.size() >= kLongestHeader ? frame_at(pending_) : std::nullopt;
        };
        std::optional<Frame> frame = frame_of_pending();
        while (!in_sync_ && !pending_.empty() && !(frame && frame->size <= pending_.size())) {
            pending_.erase(pending_.begin());
            if (!cut({}, kvx::kNoTime, samples)) break;
            frame = frame_of_pending();
        }
        const ByteSpan last = ByteSpan(pending_).first(std::min(pending_.size(), frame ? frame->size : 0));
        if (frame && (in_sync_ || frame->size <= pending_.size()) && last.size() > frame->header_size) {
            if (codings_.empty()) enter_coding(*frame);
            if (accept(last, frame->header)) store_tagged(last, *frame, next_time_, samples);
        }
        pending_.clear();
    }

    std::string refusal() const override { return refusal_; }

protected:
    /// The frame that `bytes` begin with, of which only the header need be there.
    virtual std::optional<Frame> frame_at(ByteSpan bytes) const = 0;
    /// False for a frame that can't be stored. The first frame of each coding comes here first, under its
    /// `description()`.
    virtual bool accept(ByteSpan /*frame*/, const Header& /*header*/) { return true; }
    /// Whether frames of `header` are decoded otherwise than those of `coding`, so that one sample entry can't
    /// describe both.
    virtual bool changes_coding(const Header& /*coding*/, const Header& /*header*/) const { return false; }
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

    /// The description of the frames from here on: that of the first coding that `frame` doesn't change, or else a
    /// new one, of which `frame` is the first.
    void enter_coding(const Frame& frame) {
        const auto same = [&](const Frame& first) { return !changes_coding(first.header, frame.header); };
        description_ = static_cast<uint32_t>(std::ranges::find_if(codings_, same) - codings_.begin());
        if (description_ == codings_.size()) codings_.push_back(frame);
    }
    /// Whether frames of `frame`'s header can't stand under the description in hand.
    bool changes_coding_in_hand(const Frame& frame) const {
        return !codings_.empty() && changes_coding(codings_[description_].header, frame.header);
    }
    /// Of a frame that `changes_coding_in_hand`, where `next` is the frame after it. Damage may change a header that
    /// still reads: only a frame that the next one confirms changes the coding, and enters it. Where the next goes on
    /// in the coding in hand, or there is none, the header alone is damaged: the frame stays under the description in
    /// hand and lasts as long as its frames. Whether the change is taken.
    bool take_change(Frame& frame, const std::optional<Frame>& next) {
        if (next && changes_coding_in_hand(*next)) {
            enter_coding(frame);
            return true;
        }
        frame.duration = codings_[description_].duration;
        return false;
    }
    /// Of the frames in hand, from 0, as `describe` counts them.
    uint32_t description() const { return description_; }
    /// The first frame of each description.
    const std::vector<Frame>& codings() const { return codings_; }

    /// `time` is that of the first frame that begins in `unit`.
    bool cut(ByteSpan unit, double time, SampleQueue& samples) {
        pending_.insert(pending_.end(), unit.begin(), unit.end());
        ByteSpan rest = pending_;
        for (;;) {
            if (time != kvx::kNoTime && rest.size() <= unit.size()) next_time_ = std::exchange(time, kvx::kNoTime);
            if (rest.size() < kLongestHeader) break;
            std::optional<Frame> frame = frame_at(rest);
            // Junk can look like a header, but hardly like two in a row: out of step, a header waits for the one
            // after it.
            const bool confirmed = !frame || in_sync_ || rest.size() >= frame->size + kLongestHeader;
            if (!confirmed) break;
            bool junk = !frame || !(in_sync_ || frame_at(rest.subspan(frame->size)));
            if (!junk && changes_coding_in_hand(*frame)) {
                // Where none follows, the header's size is damaged too, and it is junk.
                if (rest.size() < frame->size + kLongestHeader) break;
                const std::optional<Frame> next = frame_at(rest.subspan(frame->size));
                take_change(*frame, next);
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
            if (codings_.empty()) enter_coding(*frame);
            if (!accept(rest.first(frame->size), frame->header)) return false;
            store_tagged(rest.first(frame->size), *frame, next_time_, samples);
            next_time_ += frame->duration;
            in_sync_ = true;
            junk_size_ = 0;
            rest = rest.subspan(frame->size);
        }
        pending_.erase(pending_.begin(), pending_.end() - std::ssize(rest));
        return true;
    }

    /// Appends the samples of a frame as `store` does, under the description in hand.
    void store_tagged(ByteSpan frame, const Frame& framing, double time, SampleQueue& samples) {
        const size_t stored = samples.size();
        store(frame, framing, time, samples);
        for (size_t i = stored; i < samples.size(); ++i) samples[i].description = description_;
    }

private:
    static constexpr size_t kLongestHeader = kvx::aac::AdtsHeader::kBytes;
    static constexpr size_t kMaxJunkSize = 16384;

    std::vector<uint8_t> pending_;
    std::vector<Frame> codings_;
    uint32_t description_ = 0;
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
                descriptions_.push_back(description_of(unit));
                config_ = kvx::aac::aac_read_audio_specific_config(unit);
                configuration_size_ = unit.size();
                return true;
            }
        }
        if (framing_ == Framing::kAdts) return cut(unit, time, samples);
        if (std::exchange(first_unit_, false)) start_lossless_stream(time);
        samples.push_back({{unit.begin(), unit.end()}, time, true, next_unit_duration()});
        return true;
    }
    void start_stream_at(double seconds) override { stream_start_ = seconds; }
    std::vector<SampleDescription> describe() const override {
        return descriptions_.empty() ? std::vector{description_of({})} : descriptions_;
    }
    uint64_t configuration_size() const override { return configuration_size_; }

private:
    enum class Framing { kUndecided, kAdts, kRaw };

    /// Whether a stream of raw access units opens with `first_unit`, its AudioSpecificConfig, where the stream is not
    /// declared raw: an ADTS stream that was cut out of a longer one need not begin with a header, and the rest of a
    /// frame is no configuration. A real one (ISO/IEC 14496-3 1.6.2.1) names an object type that is read here, a rate
    /// and its channels, and ends within the unit, followed by no more than a few bytes of zero bits.
    bool is_configuration(ByteSpan first_unit) const {
        constexpr size_t kMostPadding = 3;
        if (frame_at(first_unit)) return false;
        if (declared_raw_) return true;
        size_t bits_used = 0;
        if (!kvx::aac::aac_read_audio_specific_config(first_unit, bits_used) ||
            !kvx::aac::asc_fault(first_unit).empty())
            return false;
        const size_t size = (bits_used + 7) / 8;
        const size_t spare_bits = size * 8 - bits_used;
        const ByteSpan padding = first_unit.subspan(size);
        return padding.size() <= kMostPadding && (first_unit[size - 1] & ((1u << spare_bits) - 1)) == 0 &&
               std::ranges::all_of(padding, [](uint8_t byte) { return byte == 0; });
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
        const std::span<const uint8_t> program =
            description() < programs_.size() ? std::span<const uint8_t>(programs_[description()]) : ByteSpan{};
        for (size_t i = 0; i < blocks.size(); ++i) {
            const double lasts =
                i + 1 < blocks.size() ? duration : framing.duration - duration * static_cast<double>(i);
            // The layout that opens a block, as it opens the first frame of channel configuration 0, is the sample
            // entry's: a decoder given both would read two of one block, which some refuse.
            ByteSpan block = blocks[i];
            if (!program.empty() && block.size() >= program.size() &&
                std::ranges::equal(block.first(program.size()), program))
                block = block.subspan(program.size());
            if (!block.empty()) samples.push_back({{block.begin(), block.end()}, time, true, lasts});
            time += lasts;
        }
    }

    static SampleDescription description_of(ByteSpan configuration) {
        return {.format = kvx::fourcc("mp4a"),
                .object_type = ObjectType::kMpeg4Audio,
                .configuration = {configuration.begin(), configuration.end()}};
    }

    /// An AudioSpecificConfig names an object type and its channels (ISO/IEC 14496-3 1.6.2.1), which an ADTS header
    /// of MPEG-2's reserved profile, or of channel configuration 0 with no program_config_element opening its frame,
    /// doesn't give.
    bool accept(ByteSpan frame, const kvx::aac::AdtsHeader& header) override {
        if (description() < descriptions_.size()) return true;
        const auto config = kvx::aac::audio_specific_config_of_adts_frame(frame);
        if (!config) return false;
        if (config->audioObjectType == kvx::aac::AudioObjectType::kNone)
            return refuse("The ADTS frames are of profile " + std::to_string(header.profile) +
                          ", which MPEG-2 AAC reserves: no object type of an MP4 sample entry names them.");
        if (kvx::aac::asc_channel_count(*config) == 0)
            return refuse(
                "The ADTS frames are of channel configuration 0, and the first opens with no "
                "program_config_element: no channels can be named in an MP4 sample entry.");
        SampleDescription& description =
            descriptions_.emplace_back(description_of(kvx::aac::aac_write_audio_specific_config(*config)));
        std::vector<uint8_t>& program = programs_.emplace_back();
        if (const auto& layout = config->general_audio.program) {
            kvx::BitWriter bits;
            bits.write(static_cast<uint32_t>(kvx::aac::ElementId::kProgramConfig), kvx::aac::kElementIdBits);
            kvx::aac::aac_write_program_config(*layout, bits);
            program = bits.to_vector();
        }
        description.channels = kvx::aac::asc_channel_count(*config);
        description.sample_rate = kvx::aac::asc_output_sample_rate(*config);
        return true;
    }

    /// The AudioSpecificConfig of a sample entry holds the profile, the rate and the channels of all its frames.
    bool changes_coding(const kvx::aac::AdtsHeader& coding, const kvx::aac::AdtsHeader& header) const override {
        return coding.profile != header.profile || coding.sampling_frequency_index != header.sampling_frequency_index ||
               coding.channel_configuration != header.channel_configuration;
    }

    /// Lossless audio that starts within its stream, at a random access unit, is configured as a stream of what
    /// remains: its configuration counts the samples of the whole stream, which tell how long the last frame is.
    void start_lossless_stream(double time) {
        if (!stream_start_ || !config_ || !config_->lossless || time == kvx::kNoTime || descriptions_.empty()) return;
        const double first = std::round((time - *stream_start_) * config_->lossless->samp_freq);
        if (!(first > 0 && first < kvx::aac::ALSSpecificConfig::kUnknown)) return;
        std::vector<uint8_t>& configuration = descriptions_.back().configuration;
        const auto remaining = kvx::aac::asc_lossless_from(configuration, static_cast<uint32_t>(first));
        if (!remaining) return;
        configuration = *remaining;
        config_ = kvx::aac::aac_read_audio_specific_config(configuration);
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
    uint64_t configuration_size_ = 0;                      ///< Of the AudioSpecificConfig that raw units follow
    int64_t lossless_samples_ = 0;                         ///< Those of each channel in the units so far.
    std::optional<double> stream_start_;                   ///< In the units' times, where the source tells
    bool first_unit_ = true;
    Framing framing_ = Framing::kUndecided;
    std::vector<SampleDescription> descriptions_;  ///< One for each coding, as its first frame tells it.
    /// Of each description of ADTS frames: the program_config_element of its configuration, where it has one, as an
    /// element that opens a raw data block.
    std::vector<std::vector<uint8_t>> programs_;
};

class MpegAudioConverter final : public FrameCutter<kvx::mpa::FrameHeader> {
public:
    /// A free-format unit whose header changes the coding waits for the next unit, which confirms the change or
    /// shows the header damaged, as a frame does in a framed stream.
    bool convert(ByteSpan unit, double time, SampleQueue& samples) override {
        const auto header = kvx::mpa::parse_frame_header(unit);
        if (!free_format_) free_format_ = header && header->is_free_format();
        if (!*free_format_) return cut(unit, time, samples);
        const Frame frame{unit.size(), 0, header ? duration_of(*header) : 0, header.value_or(kvx::mpa::FrameHeader{})};
        if (waiting_) store_waiting(header ? std::optional(frame) : std::nullopt, samples);
        if (header && changes_coding_in_hand(frame)) {
            waiting_ = {{unit.begin(), unit.end()}, frame, time};
            return true;
        }
        if (header && codings().empty()) enter_coding(frame);
        store_tagged(unit, frame, time, samples);
        return true;
    }
    void finish(SampleQueue& samples) override {
        if (waiting_) store_waiting(std::nullopt, samples);
        FrameCutter::finish(samples);
    }

    /// ISO/IEC 14496-1 names the standard of the stream, and a rate of the lower ones is of ISO/IEC 13818-3. Each
    /// entry states the channels and rate of its first frame, which a stream that had not begun when it was described
    /// can't tell.
    std::vector<SampleDescription> describe() const override {
        std::vector<SampleDescription> descriptions;
        for (const Frame& first : codings()) {
            const bool is_mpeg2 = kvx::is_mpeg2_audio_rate(first.header.sample_rate());
            descriptions.push_back({.format = kvx::fourcc("mp4a"),
                                    .object_type = is_mpeg2 ? ObjectType::kMpeg2Audio : ObjectType::kMpeg1Audio,
                                    .channels = first.header.channels(),
                                    .sample_rate = first.header.sample_rate()});
        }
        if (descriptions.empty())
            descriptions.push_back({.format = kvx::fourcc("mp4a"), .object_type = ObjectType::kMpeg1Audio});
        return descriptions;
    }

    std::optional<std::pair<double, double>> told_lead() const override { return told_lead_; }

private:
    /// The frame of an "Xing", "Info" or "VBRI" header in front of the stream holds no sound and lasts no time. Where
    /// a reader in front of the copy hasn't taken it out, it comes here.
    std::optional<Frame> frame_at(ByteSpan bytes) const override {
        const auto header = kvx::mpa::parse_frame_header(bytes);
        if (!header || header->is_free_format()) return std::nullopt;
        const size_t size = header->frame_size();
        const bool no_sound = !has_stored_ && size <= bytes.size() && is_header_frame(*header, bytes.first(size));
        return Frame{size, no_sound ? size : 0, no_sound ? 0 : duration_of(*header), *header};
    }

    /// An encoder's tag behind the header tells its delay, to which the decoder's adds, and the silence that fills up
    /// the last frame, of which the decoder's delay is sound.
    void store(ByteSpan frame, const Frame& framing, double time, SampleQueue& samples) override {
        if (!has_stored_ && framing.header_size == frame.size()) {
            const std::optional<kvx::mpa::InfoHeader> info = kvx::mpa::parse_info_header(framing.header, frame);
            const double rate = framing.header.sample_rate();
            if (const std::optional<kvx::mpa::TaggedLead> lead = info ? tagged_lead(*info) : std::nullopt)
                told_lead_ = {lead->lead_in / rate, lead->lead_out / rate};
            return;
        }
        has_stored_ = true;
        FrameCutter::store(frame, framing, time, samples);
    }

    static double duration_of(const kvx::mpa::FrameHeader& header) {
        return 1.0 * header.samples_per_frame() / header.sample_rate();
    }

    /// Players take the rate from the sample entry.
    bool changes_coding(const kvx::mpa::FrameHeader& coding, const kvx::mpa::FrameHeader& header) const override {
        return header.sample_rate() != coding.sample_rate();
    }

    /// Stores the unit that waits, under the coding that `next`, the frame of the unit after it, confirms.
    void store_waiting(const std::optional<Frame>& next, SampleQueue& samples) {
        take_change(waiting_->frame, next);
        store_tagged(waiting_->bytes, waiting_->frame, waiting_->time, samples);
        waiting_.reset();
    }

    std::optional<bool> free_format_;  ///< Such frames don't tell their size, and are stored as they come.
    bool has_stored_ = false;
    std::optional<std::pair<double, double>> told_lead_;
    struct WaitingUnit {
        std::vector<uint8_t> bytes;
        Frame frame;
        double time = 0;
    };
    std::optional<WaitingUnit> waiting_;
};

/// Syncframes, stored whole; a sample entry repeats the coding parameters of its first frame (ETSI TS 102 366 F.2).
class Ac3Converter final : public FrameCutter<kvx::ac3::SyncInfo> {
public:
    bool convert(ByteSpan unit, double time, SampleQueue& samples) override { return cut(unit, time, samples); }

    std::vector<SampleDescription> describe() const override {
        std::vector<SampleDescription> descriptions;
        for (const kvx::mp4::Ac3SpecificBox& box : boxes_) {
            descriptions.push_back({.format = kvx::fourcc("ac-3"),
                                    .object_type = ObjectType::kAc3,
                                    .configuration = kvx::mp4::write_ac3_specific_box(box),
                                    .channels = box.channels(),
                                    .sample_rate = box.sample_rate()});
        }
        if (descriptions.empty())
            descriptions.push_back({.format = kvx::fourcc("ac-3"), .object_type = ObjectType::kAc3});
        return descriptions;
    }

private:
    /// A syncframe of bsid above those of AC-3, such as E-AC-3's, is none of this stream's.
    std::optional<Frame> frame_at(ByteSpan bytes) const override {
        const auto sync = kvx::ac3::parse_sync_info(bytes);
        const std::optional<int> bsid = kvx::ac3::parse_bsid(bytes);
        if (!sync || !bsid || *bsid > kvx::ac3::kLastAc3Bsid) return std::nullopt;
        return Frame{sync->frame_size(), 0, 1.0 * kvx::ac3::kSamplesPerFrame / sync->sample_rate(), *sync};
    }

    /// Players take the rate from the sample entry. A decoder follows each syncframe's own coding mode.
    bool changes_coding(const kvx::ac3::SyncInfo& coding, const kvx::ac3::SyncInfo& sync) const override {
        return sync.fscod != coding.fscod;
    }

    bool accept(ByteSpan frame, const kvx::ac3::SyncInfo& sync) override {
        if (description() < boxes_.size()) return true;
        kvx::BitReader bits(frame.subspan(kvx::ac3::kSyncInfoSize));
        const auto bsi = kvx::ac3::parse_bit_stream_info(bits);
        if (!bsi) {
            const std::string reduced_rate = kvx::ac3::refusal_of_reduced_rate(frame);
            return refuse(!reduced_rate.empty() ? reduced_rate
                                                : "An AC-3 syncframe ends within its bit stream information.");
        }
        boxes_.push_back(kvx::mp4::Ac3SpecificBox::of_frame(sync, *bsi));
        return true;
    }

    std::vector<kvx::mp4::Ac3SpecificBox> boxes_;  ///< Of the first frame of each coding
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
