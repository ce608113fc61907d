#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/bridge/fraction.h"
#include "adapters/bridge/kvx_maps.h"
#include "api/media_sample.h"
#include "api/metadata.h"
#include "api/stream_info.h"
#include "containers/ogg/ogg_components.h"
#include "containers/ogg/vorbis_chain.h"
#include "containers/seekable/seekable_demuxer.h"
#include "media/audio/opus/identification_header.h"
#include "media/audio/vorbis/vorbis_stream.h"
#include "metadata/vorbis/vorbis_comments.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_text.h"

namespace kovix::codecs {
namespace {

constexpr std::string_view kTheoraMagic = "\x80theora";

/// A codec by the signature of a stream's first packet.
struct Signature {
    std::string_view magic, codec;
};
/// Sound that nothing here decodes: Opus (RFC 7845 5.1), FLAC and Speex.
constexpr Signature kUnreadSound[] = {{kvx::opus::kMagic, "Opus"},
                                      {"\x7F"
                                       "FLAC",
                                       "FLAC"},
                                      {"Speex   ", "Speex"}};
/// Pictures that nothing here reads from Ogg: the stream header of VP8's Ogg mapping, and Dirac's parse info.
constexpr Signature kUnreadVideo[] = {{"OVP80\x01", "VP8 in its Ogg mapping"}, {{"BBCD\0", 5}, "Dirac"}};
constexpr size_t kMaxStreams = 256;
/// Identification, comment and setup.
constexpr int64_t kTheoraHeaderCount = 3;

/// How a Theora stream's granule positions count its frames: the number of the last key frame, shifted left, plus
/// the frames since it. From version 3.2.1 on, a frame's position counts it, so the first frame's is 1.
struct TheoraClock {
    int shift = 0;
    int64_t frame_base = 0;  ///< The count of the first frame's position.
    int64_t rate_numerator = 0, rate_denominator = 0;

    /// The number of the frame whose position this is, counted from 0.
    int64_t frame_of(int64_t granule) const {
        return (granule >> shift) + (granule & ((int64_t{1} << shift) - 1)) - frame_base;
    }
    bool has_rate() const { return rate_numerator > 0 && rate_denominator > 0; }
    double seconds_of(int64_t frames) const {
        return static_cast<double>(frames) * static_cast<double>(rate_denominator) /
               static_cast<double>(rate_numerator);
    }
};

/// Each comment of a Vorbis comment header into `metadata` (Vorbis I, 5.2).
void read_comments(const vorbis_comment& comment, Metadata& metadata) {
    for (int i = 0; i < comment.comments; ++i)
        read_vorbis_comment({comment.user_comments[i], static_cast<size_t>(comment.comment_lengths[i])}, metadata);
}

// Theora, 6.2. Null for a header that is cut short or has the reserved pixel format.
Ref<StreamInfo> describe_theora(kvx::ByteCursor header, TheoraClock& clock) {
    constexpr int kColorFormats[] = {ColorFormat::YUV420, ColorFormat::Unknown, ColorFormat::YUV422,
                                     ColorFormat::YUV444};
    const Ref<VideoStreamInfo> video = create_video_stream_info();
    video->setStreamType(StreamType::Theora);
    video->setStreamSubType(StreamSubType::None);
    video->setScanType(ScanType::Progressive);
    header.skip(kTheoraMagic.size());
    const uint32_t version = header.be24();
    // The frame is coded in whole macroblocks; the picture region within it is what is shown.
    const uint32_t frame_width = 16 * header.be16(), frame_height = 16 * header.be16();
    const uint32_t picture_width = header.be24(), picture_height = header.be24();
    header.skip(2);  // the picture region's offset
    const bool region_fits =
        picture_width > 0 && picture_height > 0 && picture_width <= frame_width && picture_height <= frame_height;
    video->setFrameWidth(static_cast<int>(region_fits ? picture_width : frame_width));
    video->setFrameHeight(static_cast<int>(region_fits ? picture_height : frame_height));
    const double frames = header.be32(), seconds = header.be32();
    video->setFrameRate(seconds > 0 ? frames / seconds : 0);
    clock.frame_base = version >= 0x030201 ? 1 : 0;
    clock.rate_numerator = static_cast<int64_t>(frames);
    clock.rate_denominator = static_cast<int64_t>(seconds);
    const int64_t pixel_width = std::max(header.be24(), 1u), pixel_height = std::max(header.be24(), 1u);
    const auto [width, height] =
        reduce_fraction_bounded(pixel_width * video->frameWidth(), pixel_height * video->frameHeight(), INT32_MAX);
    video->setDisplayRatioWidth(width);
    video->setDisplayRatioHeight(height);
    header.skip(1);  // the colour space
    video->setBitrate(static_cast<int>(header.be24()));
    const uint16_t quality_shift_format = header.be16();
    clock.shift = quality_shift_format >> 5 & 31;
    video->setColorFormat(kColorFormats[quality_shift_format >> 3 & 3]);
    return header.overrun() || video->colorFormat() == ColorFormat::Unknown ? nullptr : video;
}

// What a host may want to know of sound that nothing here decodes. Null for a header of no channels.
Ref<StreamInfo> describe_opus(const kvx::opus::IdentificationHeader& header) {
    const Ref<AudioStreamInfo> audio = create_audio_stream_info();
    audio->setSampleRate(kvx::opus::kDecodingRate);
    audio->setChannels(header.channel_count);
    if (header.places_channels_as_vorbis()) audio->setChannelLayout(kvx::vorbis_channel_layout(header.channel_count));
    return header.channel_count == 0 ? nullptr : audio;
}

/// How the granule positions of FLAC or Speex, which nothing here decodes, count samples: at the rate, from the first
/// audio packet, which follows the header packets. A packet holds at most `most_per_packet` samples, and a Speex
/// packet exactly that many.
struct SampleClock {
    int rate = 0;
    int64_t header_packets = 0;
    int64_t most_per_packet = 0;
    bool whole_packets = false;
    int64_t packets = 0;           ///< That the pages so far end, headers too
    std::optional<int64_t> start;  ///< Where the first audio packet's samples begin, once a page has told

    int64_t audio_packets() const { return std::max<int64_t>(packets - header_packets, 0); }
    /// From the first sample to `last_granule`, or as long as the packets can play where the position lies beyond.
    double seconds_to(int64_t last_granule) const {
        const int64_t first = start.value_or(0);
        const int64_t samples = std::min(last_granule - first, audio_packets() * most_per_packet);
        return static_cast<double>(std::max<int64_t>(samples, 0)) / rate;
    }
};

Ref<AudioStreamInfo> sound_of(int rate, int channels, int bits) {
    const Ref<AudioStreamInfo> audio = create_audio_stream_info();
    audio->setSampleRate(rate);
    audio->setChannels(channels);
    if (bits > 0) audio->setBitsPerSample(bits);
    return audio;
}

/// FLAC's Ogg mapping opens with 0x7F "FLAC", its version, the count of header packets behind this one, and the
/// "fLaC" signature and STREAMINFO block of a native stream (RFC 9639, 8.2 and 10.1). Null for a header that is cut
/// short or states no rate.
Ref<StreamInfo> describe_flac(kvx::ByteCursor header, SampleClock& clock) {
    header.skip(7);
    clock.header_packets = 1 + header.be16();
    header.skip(4 + 4 + 2);  // "fLaC", the block's header, the least block size
    clock.most_per_packet = header.be16();
    header.skip(6);  // the least and largest frame sizes
    const uint64_t format = header.be64();
    clock.rate = static_cast<int>(format >> 44);
    const int channels = static_cast<int>(format >> 41 & 7) + 1, bits = static_cast<int>(format >> 36 & 31) + 1;
    if (header.overrun() || clock.rate == 0 || clock.most_per_packet == 0) return nullptr;
    return sound_of(clock.rate, channels, bits);
}

/// The Speex header of its Ogg mapping: little-endian words behind the signature and a version text of 20 bytes, of
/// which the rate, the channels, the samples of a frame, the frames of a packet and the header packets behind the
/// comment are read. Null for a header that is cut short or states no rate.
Ref<StreamInfo> describe_speex(kvx::ByteCursor header, SampleClock& clock) {
    header.skip(8 + 20 + 4 + 4);  // "Speex   ", the version text and number, the header's size
    clock.rate = static_cast<int>(header.le32());
    header.skip(4 + 4);  // the mode and its version
    const auto channels = static_cast<int>(header.le32());
    header.skip(4);  // the bit rate
    const uint32_t frame_size = header.le32();
    header.skip(4);  // whether the rate varies
    const uint32_t frames_per_packet = header.le32(), extra_headers = header.le32();
    // A frame holds at most 640 samples (ultra-wideband) and a packet, as encoders fill them, a few frames.
    constexpr uint32_t kMostFrameSize = 640, kMostFramesPerPacket = 10, kMostExtraHeaders = 16;
    if (header.overrun() || clock.rate <= 0 || channels <= 0 || frame_size == 0 || frame_size > kMostFrameSize ||
        frames_per_packet > kMostFramesPerPacket || extra_headers > kMostExtraHeaders)
        return nullptr;
    clock.header_packets = 2 + extra_headers;
    clock.most_per_packet = int64_t{frame_size} * std::max(frames_per_packet, 1u);
    clock.whole_packets = true;
    return sound_of(clock.rate, channels, 0);
}

class OggDemuxer final : public SeekableDemuxer {
public:
    OggDemuxer() : SeekableDemuxer("ogg-demuxer") {}
    int flags() const override { return DemuxerFlags::SelectsStreams | DemuxerFlags::HeadersOnlyAtOpen; }

private:
    struct OggLogicalStream {
        int serial_number;
        Ref<StreamInfo> description;
        /// Whether its first packet is a Vorbis identification header: `vorbis` reads it once the pages are surveyed.
        bool is_vorbis = false;
        std::unique_ptr<ogg::VorbisChain> vorbis;  ///< Null for another codec.
        int64_t last_granule = 0;                  ///< In the first link.
        int64_t last_page = INT64_MAX;             ///< Where its last page in the first link begins
        bool ended = false;                        ///< Whether a page has ended it, in the first link
        std::optional<TheoraClock> theora;
        int64_t packets = 0;                      ///< That the pages so far end, of a Theora stream.
        std::optional<int64_t> first_frame;       ///< Of a Theora stream, once a page has told.
        std::string refusal;                      ///< Of a codec that nothing here reads.
        std::optional<int64_t> opus_pre_skip;     ///< Of an Opus stream: the samples that a decoder leaves out first.
        std::optional<SampleClock> sample_clock;  ///< Of a FLAC or Speex stream
        bool sound_began = false;                 ///< A packet of sound came, or a seek found its place in it
    };

    /// A link of a chained file after the first, and its Vorbis streams in the order in which they begin.
    struct LaterLink {
        int64_t begin = 0;
        struct Sound {
            int serial_number;
            int64_t last_granule = 0;
            int64_t last_page = INT64_MAX;
            bool ended = false;
        };
        std::vector<Sound> sounds;
    };

    bool readHeaders(SplitterInfo& info) override {
        // Where the first page runs past the end, the file holds no page at all.
        if (const std::string cut = ogg::first_page_cut(reader()); !cut.empty())
            return fail(CodecError::InvalidStream, cut);
        if (kept_ && kept_->stream.get() == &stream() && kept_->size == reader().size()) {
            take_kept_survey();
        } else if (const std::optional<std::string> fault = survey_pages()) {
            return fail(CodecError::Unsupported, *fault);
        }
        kept_.reset();
        info.containerType = StreamType::Ogg;
        const Ref<Metadata> metadata = create_metadata();
        std::optional<double> start;
        for (OggLogicalStream& stream : streams_) {
            if (stream.theora && stream.first_frame && stream.theora->has_rate()) {
                // The last page's frame is shown for a frame's time.
                const TheoraClock& clock = *stream.theora;
                const double first = clock.seconds_of(*stream.first_frame);
                const double last = clock.seconds_of(clock.frame_of(stream.last_granule));
                stream.description->setDuration(std::max(last + clock.seconds_of(1) - first, 0.0));
                start = std::min(start.value_or(first), first);
            }
            if (stream.sample_clock && stream.description)
                stream.description->setDuration(stream.sample_clock->seconds_to(stream.last_granule));
            if (stream.opus_pre_skip && stream.description) {
                const auto samples =
                    static_cast<double>(std::max<int64_t>(stream.last_granule - *stream.opus_pre_skip, 0));
                stream.description->setDuration(samples / kvx::opus::kDecodingRate);
            }
            if (stream.vorbis) {
                ogg::VorbisChain& chain = *stream.vorbis;
                if (!chain.open()) {
                    const ogg::VorbisTrack& failed = *chain.failed();
                    return fail(CodecError::InvalidStream,
                                "The Vorbis headers of stream " +
                                    std::to_string(static_cast<uint32_t>(failed.serial_number())) + " " +
                                    failed.fault());
                }
                stream.description = audio_stream_info_of(chain.first().vorbis().describe());
                stream.description->setDuration(chain.duration() - chain.first().lead_in());
                read_comments(chain.first().vorbis().comment, *metadata);
                start = std::min(start.value_or(chain.start_time()), chain.start_time());
            }
            if (!stream.description) stream.description = create_generic_stream_info(MediaType::Unknown);
            stream.description->setStreamId(stream.serial_number);
            info.streams.push_back({.streamInfo = stream.description,
                                    .leadIn = stream.vorbis ? stream.vorbis->first().lead_in() : 0,
                                    .changesCoding = stream.vorbis && stream.vorbis->link_count() > 1,
                                    .refusal = stream.refusal});
        }
        info.startTime = start_time_ = start.value_or(0);
        if (metadata->attributes()->count() > 0 || metadata->pictures()->count() > 0) info.metadata = metadata;
        surveyed_ = true;
        return true;
    }

    /// All streams of a link begin before any goes on. One that begins later opens a further link of a chained file
    /// (RFC 3533, 4), whose streams may reuse the serial numbers of the link before. Why the pages give no stream to
    /// read, or nothing.
    std::optional<std::string> survey_pages() {
        ogg::PageReader pages(reader());
        bool past_beginnings = false;
        std::vector<LaterLink> later;
        int64_t page_count = 0;
        int64_t first_page = 0;
        for (ogg_page page; pages.next(page); ++page_count) {
            if (page_count == 0) first_page = pages.page_offset();
            const int serial_number = ogg_page_serialno(&page);
            if (ogg_page_bos(&page) && past_beginnings && goes_on_in_link(later, page)) {
                // A page of a Vorbis stream of the link that hasn't ended, flagged as beginning one, with sound in
                // place of the identification header that begins a stream: damage set the flag.
                page.header[5] &= ~0x02;
            }
            // The streams of a link all begin before any goes on, and a further link begins once every stream of the
            // one before has ended (RFC 3533, 4): a stream that begins behind pages of the first link, while a stream
            // of it goes on or none has begun, is one of that link whose first page a writer or damage moved.
            const bool joins_first_link =
                ogg_page_bos(&page) && past_beginnings && later.empty() &&
                std::ranges::find(streams_, serial_number, &OggLogicalStream::serial_number) == streams_.end() &&
                (streams_.empty() ||
                 std::ranges::any_of(streams_, [](const OggLogicalStream& stream) { return !stream.ended; }));
            if (joins_first_link && streams_.size() < kMaxStreams) {
                add_stream(serial_number, {page.body, static_cast<size_t>(page.body_len)});
                continue;
            }
            if (ogg_page_bos(&page) && (past_beginnings || !later.empty())) {
                if (std::exchange(past_beginnings, false)) later.push_back({pages.page_offset()});
                if (kvx::is_vorbis_identification({page.body, static_cast<size_t>(page.body_len)}))
                    later.back().sounds.push_back({serial_number});
                continue;
            }
            const auto stream = std::ranges::find(streams_, serial_number, &OggLogicalStream::serial_number);
            if (!ogg_page_bos(&page)) {
                past_beginnings = true;
                if (!later.empty()) {
                    note_later_page(later.back(), page, pages.page_offset());
                } else if (stream != streams_.end()) {
                    stream->last_granule = std::max<int64_t>(stream->last_granule, ogg_page_granulepos(&page));
                    stream->last_page = pages.page_offset();
                    stream->ended = ogg_page_eos(&page);
                    if (stream->theora) note_theora_page(*stream, page);
                    if (stream->sample_clock) note_counted_page(*stream->sample_clock, page);
                }
            } else if (stream == streams_.end() && streams_.size() < kMaxStreams) {
                add_stream(serial_number, {page.body, static_cast<size_t>(page.body_len)});
            } else {
                return stream == streams_.end()
                           ? "The file begins more than " + std::to_string(kMaxStreams) + " streams."
                           : "Stream " + std::to_string(static_cast<uint32_t>(serial_number)) +
                                 " begins twice: the flags of page " + std::to_string(page_count) + ", at byte " +
                                 std::to_string(pages.page_offset()) + ", are damaged.";
            }
        }
        // A stream's end that damage took is counted from its packets.
        for (OggLogicalStream& stream : streams_) {
            if (stream.is_vorbis && pages.has_lost_end_position(stream.serial_number)) stream.last_granule = -1;
            if (const std::optional<int64_t> position = pages.opus_position(stream.serial_number);
                position && later.empty())
                stream.last_granule = *position;
        }
        for (LaterLink& link : later)
            for (LaterLink::Sound& sound : link.sounds)
                if (pages.has_lost_end_position(sound.serial_number)) sound.last_granule = -1;
        later_ = std::move(later);
        as_it_stands_ = pages.has_read_as_it_stands();
        link_sound();
        if (!streams_.empty()) return std::nullopt;
        if (page_count == 0) return "No page of the file can be read: none has its checksum.";
        // A stream begins on a page of its own, which holds the identification header of its codec.
        return "None of the " + std::to_string(page_count) + " pages that can be read, from byte " +
               std::to_string(first_page) + " on, begins a stream: the first page, which names the codec, is damaged.";
    }

    static void note_later_page(LaterLink& link, ogg_page& page, int64_t offset) {
        const auto sound = std::ranges::find(link.sounds, ogg_page_serialno(&page), &LaterLink::Sound::serial_number);
        if (sound == link.sounds.end()) return;
        sound->last_granule = std::max<int64_t>(sound->last_granule, ogg_page_granulepos(&page));
        sound->last_page = offset;
        sound->ended = ogg_page_eos(&page);
    }

    /// Whether `page` is one of a Vorbis stream of the link that it stands in that no page has ended yet, and holds
    /// no identification header that would begin a stream anew.
    bool goes_on_in_link(const std::vector<LaterLink>& later, ogg_page& page) const {
        const int serial_number = ogg_page_serialno(&page);
        if (kvx::is_vorbis_identification({page.body, static_cast<size_t>(page.body_len)})) return false;
        if (!later.empty()) {
            const auto& sounds = later.back().sounds;
            const auto sound = std::ranges::find(sounds, serial_number, &LaterLink::Sound::serial_number);
            return sound != sounds.end() && !sound->ended;
        }
        const auto stream = std::ranges::find(streams_, serial_number, &OggLogicalStream::serial_number);
        return stream != streams_.end() && stream->is_vorbis && !stream->ended;
    }

    /// The n-th Vorbis stream of each link goes on from the n-th of the link before. Where every page was read as it
    /// stands, the pages' positions place a seek.
    void link_sound() {
        const std::vector<LaterLink>& later = later_;
        const auto end_of_link = [&](size_t link) { return link < later.size() ? later[link].begin : INT64_MAX; };
        const auto track = [&](int serial_number, int64_t begin, int64_t end, int64_t last_page) {
            auto made = std::make_unique<ogg::VorbisTrack>(reader(), serial_number, begin, end, last_page);
            if (as_it_stands_) made->seek_by_positions();
            return made;
        };
        size_t order = 0;
        for (OggLogicalStream& stream : streams_) {
            if (!stream.is_vorbis) continue;
            stream.vorbis = std::make_unique<ogg::VorbisChain>();
            stream.vorbis->add_link(track(stream.serial_number, 0, end_of_link(0), stream.last_page),
                                    stream.last_granule);
            for (size_t link = 0; link < later.size(); ++link) {
                if (order >= later[link].sounds.size()) continue;
                const LaterLink::Sound& sound = later[link].sounds[order];
                stream.vorbis->add_link(
                    track(sound.serial_number, later[link].begin, end_of_link(link + 1), sound.last_page),
                    sound.last_granule);
            }
            ++order;
        }
    }

    void add_stream(int serial_number, kvx::ByteSpan first_packet) {
        OggLogicalStream& stream = streams_.emplace_back(OggLogicalStream{serial_number});
        for (const auto& [magic, codec] : kUnreadSound) {
            if (!kvx::starts_with(first_packet, magic)) continue;
            stream.refusal = kvx::refusal_of_codec(codec);
            SampleClock clock;
            const kvx::ByteCursor header(first_packet);
            stream.description = codec == "FLAC"    ? describe_flac(header, clock)
                                 : codec == "Speex" ? describe_speex(header, clock)
                                                    : nullptr;
            if (stream.description) {
                clock.packets = 1;
                stream.sample_clock = clock;
            } else {
                stream.description = create_audio_stream_info();
            }
        }
        for (const auto& [magic, codec] : kUnreadVideo) {
            if (!kvx::starts_with(first_packet, magic)) continue;
            stream.description = create_video_stream_info();
            stream.refusal = kvx::refusal_of_codec(codec);
        }
        if (const auto opus = kvx::opus::parse_identification_header(first_packet)) {
            if (Ref<StreamInfo> description = describe_opus(*opus)) {
                stream.description = std::move(description);
                stream.opus_pre_skip = opus->pre_skip;
            }
        }
        stream.is_vorbis = kvx::is_vorbis_identification(first_packet);
        if (kvx::starts_with(first_packet, kTheoraMagic)) {
            TheoraClock clock;
            stream.description = describe_theora(kvx::ByteCursor(first_packet), clock);
            // The first page holds the identification header alone.
            if (!stream.description) return;
            stream.theora = clock;
            stream.packets = 1;
        }
    }

    /// The first page that ends an audio packet tells where the first one begins: the samples of the packets that it
    /// ends come before its position. Only where each packet holds as many; else the first sample is 0.
    static void note_counted_page(SampleClock& clock, ogg_page& page) {
        clock.packets += ogg_page_packets(&page);
        const int64_t granule = ogg_page_granulepos(&page);
        if (clock.start || granule < 0 || clock.audio_packets() == 0) return;
        clock.start = clock.whole_packets ? granule - clock.audio_packets() * clock.most_per_packet : 0;
    }

    /// The first page that ends a frame tells the first frame's number: that of its position, less the other frames
    /// that it ends.
    static void note_theora_page(OggLogicalStream& stream, ogg_page& page) {
        stream.packets += ogg_page_packets(&page);
        const int64_t granule = ogg_page_granulepos(&page);
        if (stream.first_frame || granule < 0 || stream.packets <= kTheoraHeaderCount) return;
        const int64_t others = stream.packets - kTheoraHeaderCount - 1;
        stream.first_frame = std::max<int64_t>(stream.theora->frame_of(granule) - others, 0);
    }

    bool readSample(MediaSample& sample, int stream_index) override {
        ogg::VorbisChain* track = streams_[stream_index].vorbis.get();
        if (!track) {
            fail(CodecError::InvalidParams);
            error().setMessage(u"OggDemuxer: Only Vorbis streams are supported.");
            return false;
        }
        const std::optional<ogg::Packet> packet = track->next();
        OggLogicalStream& stream = streams_[stream_index];
        if (!packet && !stream.sound_began)
            return fail(CodecError::InvalidStream, "The file ends before the sound of Vorbis stream " +
                                                       std::to_string(static_cast<uint32_t>(stream.serial_number)) +
                                                       " begins, at byte " + std::to_string(reader().size()) +
                                                       ": it is cut, or holds the headers alone.");
        if (!packet) return fail(CodecError::EndOfStream);
        // The headers come first, without a time.
        stream.sound_began = stream.sound_began || packet->start_time >= 0;
        sample.setStartTime(packet->start_time);
        sample.setEndTime(packet->end_time);
        sample.setFlags(packet->flags);
        return assign_data(sample, packet->bytes) || fail(CodecError::OutOfMemory);
    }

    bool seekStreams(double seconds) override {
        bool has_track = false, reaches = false;
        for (OggLogicalStream& stream : streams_) {
            if (!stream.vorbis) continue;
            reaches = stream.vorbis->seek(start_time_ + seconds) || reaches;
            stream.sound_began = true;
            has_track = true;
        }
        if (!has_track) return fail(CodecError::InvalidOperation, refusal_to_seek());
        return reaches || fail(CodecError::EndOfStream, kSeekBeyondTheEnd);
    }

    /// Why a file without Vorbis sound can't be sought: the time of a place is known of that sound alone.
    std::string refusal_to_seek() const {
        std::string text = "An Ogg file is sought by the times of its Vorbis sound, and this one has none:";
        for (size_t index = 0; index < streams_.size(); ++index) {
            const OggLogicalStream& stream = streams_[index];
            text += (index == 0 ? " stream " : "; stream ") + std::to_string(index) + " is ";
            text += stream.theora ? "Theora" : "of a coding that nothing here reads";
            if (!stream.refusal.empty()) text += ". " + stream.refusal.substr(0, stream.refusal.size() - 1);
        }
        return text + ".";
    }

    /// The survey of the last opening, which read every page, taken up again: a seek that is to give the codec headers
    /// again opens the demultiplexer anew over the same stream. Each opening hands out descriptions of its own.
    void take_kept_survey() {
        streams_ = std::move(kept_->streams);
        later_ = std::move(kept_->later);
        as_it_stands_ = kept_->as_it_stands;
        for (OggLogicalStream& stream : streams_) {
            if (stream.description) stream.description = Ref<StreamInfo>::adopt(stream.description->clone());
            stream.sound_began = false;
        }
        link_sound();
    }

    void releaseStreams() override {
        if (std::exchange(surveyed_, false) && !reader().failed()) {
            for (OggLogicalStream& stream : streams_) stream.vorbis.reset();
            kept_ = KeptSurvey{.stream = Ref<Stream>(&stream()),
                               .size = reader().size(),
                               .streams = std::move(streams_),
                               .later = std::move(later_),
                               .as_it_stands = as_it_stands_};
        }
        streams_.clear();
        later_.clear();
        start_time_ = 0;
    }

    std::vector<OggLogicalStream> streams_;
    std::vector<LaterLink> later_;  ///< The links after the first, as the survey found them
    bool as_it_stands_ = false;     ///< Whether the survey read every page as the file holds it
    bool surveyed_ = false;         ///< Whether the headers were read
    struct KeptSurvey {
        Ref<Stream> stream;
        int64_t size = 0;
        std::vector<OggLogicalStream> streams;
        std::vector<LaterLink> later;
        bool as_it_stands = false;
    };
    std::optional<KeptSurvey> kept_;
    /// Of the earliest sound, from which seek times count.
    double start_time_ = 0;
};

}  // namespace

Ref<Demuxer> create_ogg_demuxer() {
    return make_ref<OggDemuxer>();
}

}  // namespace kovix::codecs
