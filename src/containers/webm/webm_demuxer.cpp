#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "adapters/bridge/kvx_maps.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "containers/seekable/seekable_demuxer.h"
#include "containers/webm/segment_index.h"
#include "containers/webm/webm_components.h"
#include "media/audio/opus/identification_header.h"
#include "media/audio/opus/packet_duration.h"
#include "media/audio/vorbis/vorbis_stream.h"
#include "media/core/picture_grid.h"
#include "media/core/picture_intervals.h"
#include "media/core/track_info.h"
#include "media/vp8/frame_header.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_order.h"
#include "primitives/bitstream/byte_text.h"

namespace kovix::codecs {
namespace {

using webm_file::FrameLocation;
using webm_file::IndexedTrack;

/// A count, size or rate: one beyond an int is the largest, and one below 0 or no number at all states none.
int as_int(double value) {
    if (!(value > 0)) return 0;
    return value < INT_MAX ? static_cast<int>(value) : INT_MAX;
}

/// Seconds that each picture of a video track lasts as the track states it, or 0 where it states none. Matroska
/// defines a frame's duration by DefaultDuration, in nanoseconds; FrameRate is informational, and tells it only where
/// there is no DefaultDuration.
double stated_period(const webm::TrackEntry& entry) {
    constexpr double kSecondsPerUnit = 1e-9;
    if (const uint64_t duration = entry.default_duration.value(); duration > 0)
        return static_cast<double>(duration) * kSecondsPerUnit;
    const double rate = entry.video.value().frame_rate.value();
    return rate > 0 ? 1 / rate : 0;
}

/// The intervals between the starts of successive pictures, in steps of the block times. Frames that share a time
/// are one picture, as an invisible alternate reference frame of VP8 and the frame that shows it are.
kvx::PictureIntervals intervals_of(std::span<const FrameLocation> frames, double time_unit) {
    kvx::PictureIntervals intervals;
    for (size_t n = 1; n < frames.size(); ++n) {
        if (frames[n].time > frames[n - 1].time)
            intervals.add(static_cast<uint64_t>(std::llround((frames[n].time - frames[n - 1].time) / time_unit)));
    }
    return intervals;
}

/// The pictures among the frames: those of one time are one.
uint64_t pictures_of(std::span<const FrameLocation> frames) {
    uint64_t pictures = frames.empty() ? 0 : 1;
    for (size_t n = 1; n < frames.size(); ++n) pictures += frames[n].time > frames[n - 1].time;
    return pictures;
}

/// WebM need not state the frame rate, and what it states may be wrong: it is measured over the first two seconds, long
/// enough for the millisecond times to tell 60 pictures a second from 60000/1001. It is measured between the pictures
/// that start within those seconds, in periods of their usual interval, so that a picture held or pictures dropped
/// don't slow it; only where the second picture starts after them is its distance from the first the period. 0 where
/// fewer than two pictures tell it.
double measured_frame_rate(std::span<const FrameLocation> frames, double time_unit) {
    constexpr double kLongestSpan = 2;
    size_t pictures = 0, timed_frames = 0;
    double span = 0;
    for (size_t index = 0; index < frames.size() && span < kLongestSpan; ++index) {
        if (index == 0 || frames[index].time != frames[index - 1].time) ++pictures;
        span = frames[index].time - frames[0].time;
        if (span <= kLongestSpan || pictures <= 2) timed_frames = index + 1;
    }
    if (span <= 0) return 0;
    return intervals_of(frames.first(timed_frames), time_unit).rate(time_unit);
}

/// DefaultDuration counts whole nanoseconds, and FrameRate is a float of as few as 24 bits, which the period of a whole
/// rate, or of one times 1000/1001, need not be: 66666666 ns is 15 pictures a second, and 41708333 ns 24000/1001.
double nominal_period(double period) {
    constexpr double kPrecision = 1e-6;
    for (const double factor : {1.0, 1000.0 / 1001}) {
        const double rate = std::round(1 / period / factor) * factor;
        if (rate > 0 && std::abs(rate * period - 1) < kPrecision) return 1 / rate;
    }
    return period;
}

/// The period of the pictures as players show them. The one that the track states, unless the blocks' own spacing
/// belies it by more than their tick: writers have stated 1 ms for pictures 24000/1001 a second, and a player shows
/// each picture for the spacing, the last one too. Where they agree, the stated period is the finer: millisecond
/// times of a shorter track may not tell 24 pictures a second from 24000/1001. 0 where neither tells it.
double shown_period(const IndexedTrack& track, double time_unit) {
    const double stated = stated_period(track.entry);
    const double rate = measured_frame_rate(track.frames, time_unit);
    if (!(rate > 0)) return stated;
    const double spacing = 1 / rate;
    return stated > 0 && std::abs(stated - spacing) < time_unit ? nominal_period(stated) : spacing;
}

/// Block times are kept to the segment's tick (TimestampScale), which a period of a constant rate need not be a whole
/// number of.
kvx::PictureGrid grid_of(std::span<const FrameLocation> frames, double time_unit, const VideoStreamInfo& video) {
    if (frames.size() < 2 || !(video.frameRate() > 0)) return {};
    return kvx::PictureGrid::fit(frames.front().time, 1 / video.frameRate(), time_unit, frames, &FrameLocation::time);
}

/// Nor the bit rate, which the index of every block tells: the bytes of all frames over the time they play. Those of
/// the first seconds alone would weigh a slideshow's first picture as though each second brought one.
void measure_bit_rate(std::span<const FrameLocation> frames, StreamInfo& stream) {
    if (stream.duration() <= 0) return;
    double bytes = 0;
    for (const FrameLocation& frame : frames) bytes += frame.size;
    stream.setBitrate(as_int(8 * bytes / stream.duration()));
}

/// The shape in which the picture is shown. In pixels (DisplayUnit 0, the one unit of WebM), DisplayWidth and
/// DisplayHeight each default to the picture's own; in centimetres, inches or as a display aspect ratio, both are
/// needed, and their ratio is the shape. Without one, the pixels are square.
std::pair<int, int> display_shape(const webm::Video& settings, int width, int height) {
    const auto length = [](const webm::Element<uint64_t>& element, int otherwise) {
        return element.is_present() ? as_int(static_cast<double>(element.value())) : otherwise;
    };
    switch (settings.display_unit.value()) {
        case webm::DisplayUnit::kPixels:
            return {length(settings.display_width, width), length(settings.display_height, height)};
        case webm::DisplayUnit::kCentimeters:
        case webm::DisplayUnit::kInches:
        case webm::DisplayUnit::kDisplayAspectRatio:
            return {length(settings.display_width, 0), length(settings.display_height, 0)};
        default: return {0, 0};
    }
}

/// The picture's size is the one that the first key frame states, as the decoder takes it; PixelWidth and PixelHeight
/// give it where no key frame can be read.
Ref<StreamInfo> describe_vp8(const IndexedTrack& track, double time_unit,
                             const std::optional<kvx::vp8::KeyFrameHeader>& first_key) {
    const webm::Video& settings = track.entry.video.value();
    const Ref<VideoStreamInfo> video = create_video_stream_info();
    video->setStreamType(StreamType::Vp8);
    video->setStreamSubType(StreamSubType::None);
    const bool told = first_key && first_key->width > 0 && first_key->height > 0;
    video->setFrameWidth(told ? first_key->width : as_int(static_cast<double>(settings.pixel_width.value())));
    video->setFrameHeight(told ? first_key->height : as_int(static_cast<double>(settings.pixel_height.value())));
    const auto [display_width, display_height] = display_shape(settings, video->frameWidth(), video->frameHeight());
    set_display_ratio(*video, display_width, display_height);
    video->setColorFormat(ColorFormat::YUV420);
    video->setScanType(ScanType::Progressive);
    if (const double period = shown_period(track, time_unit); period > 0) video->setFrameRate(1 / period);
    return video;
}

/// Of the Colour element, where a video track has one: the numbers of ISO/IEC 23091-2, and Range 1 for the broadcast
/// range or 2 for the full one.
std::optional<kvx::ColourDescription> colour_of(const webm::TrackEntry& entry) {
    if (!entry.video.is_present() || !entry.video.value().colour.is_present()) return std::nullopt;
    const webm::Colour& colour = entry.video.value().colour.value();
    const auto number = [](auto element) {
        return static_cast<uint16_t>(std::min<uint64_t>(static_cast<uint64_t>(element.value()), UINT16_MAX));
    };
    kvx::ColourDescription description{.colour_primaries = number(colour.primaries),
                                       .transfer_characteristics = number(colour.transfer_characteristics),
                                       .matrix_coefficients = number(colour.matrix_coefficients)};
    if (colour.range.value() == webm::Range::kBroadcast) description.full_range = false;
    if (colour.range.value() == webm::Range::kFull) description.full_range = true;
    return description;
}

/// Pictures or sound of a coding that nothing here decodes: a stream all the same, which a job that wants it can name.
/// Sound as its track entry describes it (Matroska's Audio element), for a decoder of this type.
Ref<AudioStreamInfo> describe_sound_by_entry(const IndexedTrack& track, int type) {
    const Ref<AudioStreamInfo> audio = create_audio_stream_info();
    audio->setStreamType(type);
    const webm::Audio& settings = track.entry.audio.value();
    audio->setSampleRate(as_int(settings.sampling_frequency.value()));
    audio->setChannels(as_int(static_cast<double>(settings.channels.value())));
    audio->setBitsPerSample(as_int(static_cast<double>(settings.bit_depth.value())));
    return audio;
}

/// Pictures are described by their track entry: the shape in which they are shown, and the rate at which their blocks
/// show them, as VP8's are.
Ref<StreamInfo> describe_other(const IndexedTrack& track, bool is_video, double time_unit) {
    if (!is_video) {
        // Sound that nothing here decodes is still described, for a host that copies it or wants to know.
        if (!track.entry.audio.is_present()) return create_audio_stream_info();
        const Ref<AudioStreamInfo> audio = describe_sound_by_entry(track, StreamType::Unknown);
        const auto opus = track.entry.codec_id.value() == webm_file::kOpusCodecId
                              ? kvx::opus::parse_identification_header(track.entry.codec_private.value())
                              : std::nullopt;
        if (opus && opus->places_channels_as_vorbis())
            audio->setChannelLayout(kvx::vorbis_channel_layout(audio->channels()));
        return audio;
    }
    const Ref<VideoStreamInfo> video = create_video_stream_info();
    const webm::Video& settings = track.entry.video.value();
    video->setFrameWidth(as_int(static_cast<double>(settings.pixel_width.value())));
    video->setFrameHeight(as_int(static_cast<double>(settings.pixel_height.value())));
    const auto [display_width, display_height] = display_shape(settings, video->frameWidth(), video->frameHeight());
    set_display_ratio(*video, display_width, display_height);
    if (const double period = shown_period(track, time_unit); period > 0) video->setFrameRate(1 / period);
    return video;
}

/// Null unless the packets are the three headers, and then `fault` says why. Each becomes the header as taken.
std::shared_ptr<kvx::VorbisStream> read_vorbis_headers(std::deque<kvx::ByteSpan>& headers, std::string& fault) {
    auto stream = std::make_shared<kvx::VorbisStream>();
    for (kvx::ByteSpan& header : headers) {
        if (!stream->add_header(header)) {
            fault = stream->fault_of(header);
            return nullptr;
        }
        header = stream->as_taken(header);
    }
    if (!stream->has_headers()) {
        fault = stream->fault_of({});
        return nullptr;
    }
    return stream;
}

/// Sound whose own headers can't be read, as its track entry describes it (Matroska's Audio element).
Ref<StreamInfo> describe_by_entry(const IndexedTrack& track) {
    return describe_sound_by_entry(track, StreamType::Vorbis);
}

Ref<StreamInfo> describe_vorbis(const IndexedTrack& track, const kvx::VorbisStream& stream) {
    const Ref<AudioStreamInfo> audio = audio_stream_info_of(stream.describe());
    audio->setBitsPerSample(as_int(static_cast<double>(track.entry.audio.value().bit_depth.value())));
    return audio;
}

/// Seconds from the first sound packet, which completes no samples, to the next one, as writers place them: half its
/// block, as though a block of its size came before it.
double first_packet_length(kvx::VorbisStream& stream, std::span<const uint8_t> bytes) {
    return static_cast<double>(stream.block_size(bytes)) / 2 / static_cast<double>(stream.info.rate);
}

class WebMDemuxer final : public SeekableDemuxer {
public:
    WebMDemuxer() : SeekableDemuxer("webm-demuxer") {}
    int flags() const override { return DemuxerFlags::SelectsStreams | DemuxerFlags::HeadersOnlyAtOpen; }

private:
    /// Elements of the segment are checked against the input's end, and damage is searched for up to it.
    bool needsInputSize() const override { return true; }
    /// The last picture lasts as long as its group says. Else it lasts the period of its track as players show it
    /// (`shown_period`), as a block without a duration of its own does, whatever the steps before it were (those of
    /// variable-rate video vary), and not the segment, which the sound may make longer. Where neither the track nor
    /// the blocks tell a period, a lone picture lasts the segment, and another as long as the step before it, but not
    /// beyond the end of the segment, which the writer knew: a longer step is pictures that were left out.
    double last_picture_duration(const IndexedTrack& track) const {
        const std::vector<FrameLocation>& frames = track.frames;
        if (frames.back().duration > 0) return frames.back().duration;
        const double period = shown_period(track, index_->time_unit);
        if (frames.size() == 1) return period > 0 ? period : index_->duration;
        const double step = period > 0 ? period : frames.back().time - frames[frames.size() - 2].time;
        const double to_end = index_->duration - frames.back().time;
        return to_end > 0 ? std::min(step, to_end) : step;
    }

    /// From the track's first presented frame to the end of its last. The sound of a block lasts as long as its
    /// packets' samples, which Vorbis tells from the packet before them, and begins with its second packet.
    double duration_of(const IndexedTrack& track, bool is_video, kvx::VorbisStream* vorbis,
                       const kvx::PictureGrid& grid) {
        const std::vector<FrameLocation>& frames = track.frames;
        if (is_video && !frames.empty())
            return grid.place(frames.back().time) + grid.length(last_picture_duration(track)) - frames.front().time;
        if (frames.size() < 2) return index_->duration;
        const double last = frames.back().time;
        if (track.entry.codec_id.value() == webm_file::kOpusCodecId) return opus_duration_of(track);
        if (!vorbis) return index_->duration;

        kvx::VorbisStream& stream = *vorbis;
        size_t block = frames.size() - 1;
        while (block > 1 && frames[block - 1].time == last) --block;
        int64_t samples = 0;
        std::vector<uint8_t> packet;
        for (size_t i = block - 1; i < frames.size(); ++i) {
            packet.resize(frames[i].size);
            if (!reader().seek(frames[i].position) || !reader().readExactly(packet)) return index_->duration;
            const int completed = stream.advance(packet);
            if (i >= block) samples += completed;
        }
        if (stream.info.rate <= 0) return index_->duration;
        return last + static_cast<double>(samples) / static_cast<double>(stream.info.rate) -
               std::max(frames.back().discard_padding, 0.0) - first_sound_time(track, stream) - lead_in_of(track);
    }

    /// Opus plays from its first block's time on, the stored times less CodecDelay (as the index has them), behind
    /// the pre-skip of its identification header (RFC 7845 4.2), to the end of the last block's packets as their
    /// table-of-contents bytes time them (RFC 6716 3.1), less its DiscardPadding. The index starts a first block that
    /// CodecDelay moves before 0 at 0, where it stood before the delay.
    double opus_duration_of(const IndexedTrack& track) {
        const std::vector<FrameLocation>& frames = track.frames;
        const auto header = kvx::opus::parse_identification_header(track.entry.codec_private.value());
        if (!header) return index_->duration;
        const double last = frames.back().time;
        int64_t samples = 0;
        std::array<uint8_t, 2> start{};
        for (size_t i = frames.size(); i > 0 && frames[i - 1].time == last; --i) {
            if (frames[i - 1].size < 1 || !reader().seek(frames[i - 1].position) ||
                !reader().readExactly(std::span(start).first(std::min<size_t>(frames[i - 1].size, 2))))
                return index_->duration;
            samples += kvx::opus::packet_samples(start[0], start[1]);
        }
        const double delay = static_cast<double>(track.entry.codec_delay.value()) / 1e9;
        const double output_start = frames.front().time > 0 ? frames.front().time : -delay;
        const double played_from = output_start + static_cast<double>(header->pre_skip) / kvx::opus::kDecodingRate;
        const double played_to = last + static_cast<double>(samples) / kvx::opus::kDecodingRate -
                                 std::max(frames.back().discard_padding, 0.0);
        return std::max(played_to - played_from, 0.0);
    }

    /// Seconds at the start of a track's sound that are decoded but not played: what the DiscardPadding below 0 of its
    /// first blocks leaves out, as of a copy from a seek, which begins with the packets that decode the sound then.
    static double lead_in_of(const IndexedTrack& track) {
        double lead_in = 0;
        for (size_t i = 0; i < track.frames.size(); ++i) {
            const FrameLocation& frame = track.frames[i];
            if (frame.discard_padding < 0)
                lead_in -= frame.discard_padding;
            else if (i > 0 && !frame.laced)
                break;
        }
        return lead_in;
    }

    /// When the sound of a Vorbis track begins to play: its first packet completes no samples, so the sound begins with
    /// the next, at its block's time, or where the first packet's sound would end for a packet laced behind it.
    double first_sound_time(const IndexedTrack& track, kvx::VorbisStream& stream) {
        const std::vector<FrameLocation>& frames = track.frames;
        if (frames.size() < 2) return frames.front().time;
        if (!frames[1].laced) return frames[1].time;
        std::vector<uint8_t> packet(frames.front().size);
        if (!reader().seek(frames.front().position) || !reader().readExactly(packet)) return frames.front().time;
        return frames.front().time + first_packet_length(stream, packet);
    }

    struct Cursor {
        const IndexedTrack& track;
        bool is_video;
        std::deque<kvx::ByteSpan> headers;  ///< Those not yet handed out.
        size_t next = 0;
        std::shared_ptr<kvx::VorbisStream> vorbis;  ///< Tells the samples of each sound packet.
        kvx::PictureGrid grid;
        /// The time of the block that the packet read last came from, and where that packet's sound ends: a block's
        /// time is its first packet's, and each packet laced behind it starts where the one before it ends. No block
        /// after a seek.
        std::optional<double> block_time;
        double packet_end = 0;
        /// Whether a packet of sound has given samples: a Vorbis stream's first only primes its decoder.
        bool sound_began = false;
        /// Of the packets read, those whose odd type makes them no audio (Vorbis I, 4.3.1), which damage leaves.
        size_t not_audio = 0;
        /// After a seek into Vorbis sound, where the packets to be read next start, as `count_sound_starts` counts
        /// them.
        std::deque<double> counted_starts;

        /// Goes to the last key block at or before the time, or to the first. Returns that block's time. Sound goes
        /// a block further back: a Vorbis packet decodes its sound only with the packet before it, which the decoder
        /// has not had after a seek, so the first packet read only primes it.
        double seek(double seconds) {
            const std::vector<FrameLocation>& frames = track.frames;
            next = 0;
            block_time.reset();
            if (vorbis) vorbis->rewind();
            for (size_t i = 1; i < frames.size() && frames[i].time <= seconds; ++i)
                if (frames[i].key && frames[i].time != frames[next].time) next = i;
            const double time = frames.empty() ? seconds : grid.place(frames[next].time);
            counted_starts.clear();
            if (vorbis && next > 0) {
                --next;
                while (next > 0 && frames[next].laced) --next;
            }
            return time;
        }
    };

    /// Of the track's first key frame (RFC 6386 9.1); nothing where it can't be read.
    std::optional<kvx::vp8::KeyFrameHeader> first_key_frame_header(const IndexedTrack& track) {
        const auto key = std::ranges::find_if(track.frames, &FrameLocation::key);
        std::array<uint8_t, 10> bytes{};
        if (key == track.frames.end() || key->size < bytes.size()) return std::nullopt;
        if (!reader().seek(key->position) || !reader().readExactly(bytes)) return std::nullopt;
        return kvx::vp8::parse_key_frame_header(bytes);
    }

    bool readHeaders(SplitterInfo& info) override {
        std::string unread;
        if (kept_ && kept_->stream.get() == &stream() && kept_->size == reader().size())
            index_ = std::move(kept_->index);
        else
            index_ = webm_file::index_segment(reader(), unread);
        kept_.reset();
        if (!index_) return fail(CodecError::Unsupported, unread);
        info.containerType = StreamType::WebM;
        std::optional<double> start, end;
        for (const IndexedTrack& track : index_->tracks) {
            const std::string& codec = track.entry.codec_id.value();
            const bool is_vorbis = codec == webm_file::kVorbisCodecId;
            Cursor& cursor =
                cursors_.emplace_back(Cursor{track, track.entry.track_type.value() == webm::TrackType::kVideo});
            if (is_vorbis) cursor.headers = webm_file::split_lace(kvx::ByteCursor(track.entry.codec_private.value()));
            Ref<StreamInfo> description;
            std::string fault;
            if (codec == webm_file::kVp8CodecId) {
                description = describe_vp8(track, index_->time_unit, first_key_frame_header(track));
            } else if (is_vorbis) {
                cursor.vorbis = read_vorbis_headers(cursor.headers, fault);
                if (cursor.vorbis) {
                    description = describe_vorbis(track, *cursor.vorbis);
                } else {
                    // Headers that damage spoilt cost only their track, which the track entry describes: a job
                    // that wants it fails with the cause.
                    fault +=
                        " The headers stand in the private data of the codec (CodecPrivate) of the track entry "
                        "at byte " +
                        std::to_string(track.entry_position) + ".";
                    description = describe_by_entry(track);
                    cursor.headers.clear();
                }
            } else {
                description = describe_other(track, cursor.is_video, index_->time_unit);
            }
            if (!description)
                return fault.empty() ? fail(CodecError::Unsupported) : fail(CodecError::InvalidStream, fault);
            if (const VideoStreamInfo* video = as_video(description.get()); video && cursor.is_video)
                cursor.grid = grid_of(track.frames, index_->time_unit, *video);
            description->setDuration(duration_of(track, cursor.is_video, cursor.vorbis.get(), cursor.grid));
            if (cursor.is_video && description->streamType() != StreamType::Unknown)
                measure_bit_rate(track.frames, *description);
            // The last packets measured the duration; the samples are told from the first on.
            if (cursor.vorbis) cursor.vorbis->rewind();
            const bool is_read = description->streamType() != StreamType::Unknown;
            if (is_read && !track.frames.empty()) {
                const double first = cursor.vorbis ? first_sound_time(track, *cursor.vorbis) + lead_in_of(track)
                                                   : track.frames.front().time;
                start = std::min(start.value_or(first), first);
                // Pictures and Vorbis sound last from their own first time, which may come after another track's.
                if (cursor.is_video || cursor.vorbis) end = std::max(end.value_or(0), first + description->duration());
            }
            const VideoStreamInfo* video = as_video(description.get());
            const bool varies = is_read && video && !intervals_of(track.frames, index_->time_unit).keep_to_one_period();
            info.streams.push_back({.streamInfo = description,
                                    .leadIn = cursor.vorbis ? lead_in_of(track) : 0,
                                    .variableFrameRate = varies,
                                    .presentedPictures = is_read && video ? pictures_of(track.frames) : 0,
                                    .refusal = !fault.empty() ? fault
                                               : is_read      ? ""
                                                              : kvx::refusal_of_codec(codec),
                                    .language = kvx::language_code(track.entry.language.value()),
                                    .colour = colour_of(track.entry)});
        }
        info.startTime = start_time_ = start.value_or(0);
        if (end) info.duration = std::max(0.0, *end - info.startTime);
        info.damage = index_->tracks_damage;
        return true;
    }

    bool readSample(MediaSample& sample, int stream_index) override {
        Cursor& cursor = cursors_[stream_index];
        if (!cursor.headers.empty()) {
            if (!assign_data(sample, cursor.headers.front())) return fail(CodecError::OutOfMemory);
            cursor.headers.pop_front();
            return true;
        }
        if (cursor.next == cursor.track.frames.size() && !index_->damage.empty())
            return fail(CodecError::InvalidStream, index_->damage);
        const bool lacks_sound = cursor.track.frames.empty() ||
                                 (cursor.vorbis && !cursor.sound_began && cursor.next == cursor.track.frames.size());
        if (lacks_sound && index_->misfit_blocks > 0) {
            return fail(CodecError::InvalidStream,
                        "Track " + std::to_string(cursor.track.entry.track_number.value()) +
                            " has nothing left to read: the laces of " + std::to_string(index_->misfit_blocks) +
                            " blocks state more bytes than their block holds, from " + index_->first_misfit_block +
                            " on, and each such block is passed over.");
        }
        if (cursor.track.frames.empty()) {
            return fail(CodecError::InvalidStream, "The file ends before the first frame of track " +
                                                       std::to_string(cursor.track.entry.track_number.value()) +
                                                       ", at byte " + std::to_string(reader().size()) +
                                                       ": it is cut, or holds the headers alone.");
        }
        if (cursor.next == cursor.track.frames.size() && cursor.vorbis && !cursor.sound_began && cursor.not_audio > 0) {
            return fail(CodecError::InvalidStream,
                        "The sound of track " + std::to_string(cursor.track.entry.track_number.value()) +
                            " never begins: " + std::to_string(cursor.not_audio) +
                            " of the packets read are no Vorbis audio packet, as damage to their blocks or to the "
                            "sizes of their laces leaves them.");
        }
        if (cursor.next == cursor.track.frames.size() && cursor.vorbis && !cursor.sound_began) {
            return fail(CodecError::InvalidStream, "The file ends before the sound of track " +
                                                       std::to_string(cursor.track.entry.track_number.value()) +
                                                       " begins, at byte " + std::to_string(reader().size()) +
                                                       ": it is cut, or holds the headers alone.");
        }
        if (cursor.next == cursor.track.frames.size()) return fail(CodecError::EndOfStream);
        const FrameLocation& frame = cursor.track.frames[cursor.next++];
        if (!allocate_data(sample, frame.size)) return fail(CodecError::OutOfMemory);
        const bool is_laced = cursor.vorbis && frame.laced && cursor.block_time == frame.time;
        double start = is_laced ? cursor.packet_end : cursor.grid.place(frame.time);
        if (!cursor.counted_starts.empty()) {
            start = cursor.counted_starts.front();
            cursor.counted_starts.pop_front();
        }
        cursor.block_time = frame.time;
        sample.setStartTime(start);
        // A decoder keeps of the last sound packet only what plays, up to its end.
        const bool last_sound = cursor.vorbis && cursor.next == cursor.track.frames.size();
        sample.setFlags((frame.key ? SampleFlags::KeyFrame : 0) | (last_sound ? SampleFlags::LastPacket : 0));
        // The tracks' cursors take turns, each a block or so behind the other's place: a read ahead of one frame
        // would be dropped for the other's, and read again.
        const std::span<uint8_t> bytes = bytes_of(&sample);
        if (!reader().seek(frame.position) || reader().readWithoutLookAhead(bytes) != bytes.size())
            return fail(CodecError::StreamRead);
        // The last picture ends as the track's duration says; the others where the next one begins.
        if (cursor.is_video && cursor.next == cursor.track.frames.size())
            sample.setEndTime(start + cursor.grid.length(last_picture_duration(cursor.track)));
        if (cursor.vorbis) {
            // Where the sound of a trimmed packet ends, and of the last, which no packet follows; the others end where
            // the next begins.
            const double rate = static_cast<double>(cursor.vorbis->info.rate);
            const double length = cursor.vorbis->advance(bytes_of(&sample)) / rate;
            if (kvx::is_vorbis_header(bytes_of(&sample))) ++cursor.not_audio;
            cursor.sound_began = cursor.sound_began || length > 0;
            cursor.packet_end = start + (length > 0 ? length : first_packet_length(*cursor.vorbis, bytes_of(&sample)));
            if (frame.discard_padding > 0)
                sample.setEndTime(start + std::max(length - frame.discard_padding, 0.0));
            else if (cursor.next == cursor.track.frames.size())
                sample.setEndTime(cursor.packet_end);
        }
        return true;
    }

    bool seekStreams(double seconds) override {
        const double time = start_time_ + seconds;
        double earliest = time;
        for (Cursor& cursor : cursors_)
            if (cursor.is_video) earliest = std::min(earliest, cursor.seek(time));
        for (Cursor& cursor : cursors_) {
            if (cursor.is_video) continue;
            cursor.seek(earliest);
            if (cursor.vorbis) count_sound_starts(cursor);
        }
        return true;
    }

    /// Where the Vorbis packet that a seek reads first and the one after it start, counted by the samples of the
    /// packets before them from where the track's sound begins, as a reading from the start lays them: a block's time
    /// is rounded to the segment's time unit, commonly a millisecond, which holds dozens of samples. Of each packet
    /// only the first byte counts, which tells its block size (Vorbis I, 4.3.1) and which the index keeps; the first
    /// bytes of one whose byte it lacks are read. Block times are kept where a read fails.
    void count_sound_starts(Cursor& cursor) {
        // The packet type and the mode number, of at most 6 bits, lie in the first byte (Vorbis I, 4.3.1).
        constexpr size_t kHeadBytes = 8;
        const std::vector<FrameLocation>& frames = cursor.track.frames;
        kvx::VorbisStream& stream = *cursor.vorbis;
        const auto rate = static_cast<double>(stream.info.rate);
        if (cursor.next == 0 || cursor.next >= frames.size() || !(rate > 0)) return;
        const double sound_start = first_sound_time(cursor.track, stream);
        const size_t last = std::min(cursor.next + 1, frames.size() - 1);
        std::vector<uint8_t> head;
        int64_t samples = 0;
        std::deque<double> starts;
        stream.rewind();
        for (size_t i = 0;; ++i) {
            if (i >= cursor.next) starts.push_back(sound_start + static_cast<double>(samples) / rate);
            if (i == last) break;
            // The index keeps the first byte of most packets, which holds the type and the mode.
            if (frames[i].has_first_byte) {
                head.assign(1, frames[i].first_byte);
            } else {
                head.resize(std::min<size_t>(frames[i].size, kHeadBytes));
                if (!reader().seek(frames[i].position) || !reader().readExactly(head)) {
                    stream.rewind();
                    return;
                }
            }
            // The first packet completes no samples, and the sound begins with the second.
            const int completed = stream.advance(head);
            if (i > 0) samples += completed;
        }
        stream.rewind();
        cursor.counted_starts = std::move(starts);
    }

    void releaseStreams() override {
        cursors_.clear();
        if (index_ && !reader().failed())
            kept_ = KeptIndex{.stream = Ref<Stream>(&stream()), .size = reader().size(), .index = std::move(*index_)};
        index_.reset();
    }

    std::optional<webm_file::SegmentIndex> index_;
    /// The index of the last opening, while the demultiplexer is closed: a seek that is to give the codec headers
    /// again opens it anew over the same stream, whose file needn't be indexed again.
    struct KeptIndex {
        Ref<Stream> stream;
        int64_t size = 0;
        webm_file::SegmentIndex index;
    };
    std::optional<KeptIndex> kept_;
    std::vector<Cursor> cursors_;
    /// Where the earliest of the streams that are read begins to play, from which seek times count.
    double start_time_ = 0;
};

}  // namespace

Ref<Demuxer> create_webm_demuxer() {
    return make_ref<WebMDemuxer>();
}

}  // namespace kovix::codecs
