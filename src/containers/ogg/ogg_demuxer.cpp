#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/bridge/fraction.h"
#include "api/media_sample.h"
#include "api/metadata.h"
#include "api/stream_info.h"
#include "containers/ogg/ogg_components.h"
#include "containers/ogg/vorbis_track.h"
#include "containers/seekable/seekable_demuxer.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_text.h"

namespace kovix::codecs {
namespace {

constexpr std::string_view kVorbisMagic = "\1vorbis", kTheoraMagic = "\x80theora";

/// Sound that nothing here decodes, by the signature of its first packet: Opus (RFC 7845 5.1), FLAC and Speex.
constexpr struct {
    std::string_view magic, codec;
} kUnreadSound[] = {{"OpusHead", "Opus"},
                    {"\x7F"
                     "FLAC",
                     "FLAC"},
                    {"Speex   ", "Speex"}};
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
    video->setFrameWidth(16 * header.be16());
    video->setFrameHeight(16 * header.be16());
    header.skip(8);  // the picture region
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

class OggDemuxer final : public SeekableDemuxer {
public:
    OggDemuxer() : SeekableDemuxer("ogg-demuxer") {}
    int flags() const override { return DemuxerFlags::SelectsStreams | DemuxerFlags::HeadersOnlyAtOpen; }

private:
    struct OggLogicalStream {
        int serial_number;
        Ref<StreamInfo> description;
        std::unique_ptr<ogg::VorbisTrack> track;  ///< Null for another codec.
        int64_t last_granule = 0;
        std::optional<TheoraClock> theora;
        int64_t packets = 0;                 ///< That the pages so far end, of a Theora stream.
        std::optional<int64_t> first_frame;  ///< Of a Theora stream, once a page has told.
        std::string refusal;                 ///< Of a codec that nothing here reads.
        bool sound_began = false;            ///< A packet of sound came, or a seek found its place in it
    };

    bool readHeaders(SplitterInfo& info) override {
        if (const std::optional<std::string> fault = survey_pages()) return fail(CodecError::Unsupported, *fault);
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
            if (stream.track) {
                if (!stream.track->open()) {
                    const std::string which =
                        "The Vorbis headers of stream " + std::to_string(static_cast<uint32_t>(stream.serial_number));
                    return fail(CodecError::InvalidStream,
                                which + (stream.track->headers_cut() ? " are cut short: the file ends in them."
                                                                     : " are damaged."));
                }
                stream.description = stream.track->vorbis().describe();
                stream.description->setDuration(stream.track->duration(stream.last_granule));
                stream.track->vorbis().read_comments(*metadata);
                start = std::min(start.value_or(stream.track->start_time()), stream.track->start_time());
            }
            if (!stream.description) stream.description = create_generic_stream_info(MediaType::Unknown);
            stream.description->setStreamId(stream.serial_number);
            info.streams.push_back({.streamInfo = stream.description, .refusal = stream.refusal});
        }
        info.startTime = start_time_ = start.value_or(0);
        if (metadata->attributes()->count() > 0 || metadata->pictures()->count() > 0) info.metadata = metadata;
        return true;
    }

    /// All streams begin before any goes on. One that begins later opens a further link of a chained file.
    /// Why the pages give no stream to read, or nothing.
    std::optional<std::string> survey_pages() {
        ogg::PageReader pages(reader());
        bool past_beginnings = false;
        int64_t page_count = 0;
        for (ogg_page page; !chained_ && pages.next(page); ++page_count) {
            const uint32_t serial_number = static_cast<uint32_t>(ogg_page_serialno(&page));
            const auto stream = std::ranges::find(streams_, ogg_page_serialno(&page), &OggLogicalStream::serial_number);
            if (!ogg_page_bos(&page)) {
                past_beginnings = true;
                if (stream == streams_.end()) continue;
                stream->last_granule = std::max<int64_t>(stream->last_granule, ogg_page_granulepos(&page));
                if (stream->theora) note_theora_page(*stream, page);
            } else if (past_beginnings) {
                chained_ = true;
            } else if (stream == streams_.end() && streams_.size() < kMaxStreams) {
                add_stream(ogg_page_serialno(&page), {page.body, static_cast<size_t>(page.body_len)});
            } else {
                return stream == streams_.end()
                           ? "The file begins more than " + std::to_string(kMaxStreams) + " streams."
                           : "Stream " + std::to_string(serial_number) + " begins twice: the flags of page " +
                                 std::to_string(page_count) + " are damaged.";
            }
        }
        if (!streams_.empty()) return std::nullopt;
        if (page_count == 0) return "No page of the file can be read: none has its checksum.";
        // A stream begins on a page of its own, which holds the identification header of its codec.
        return "None of the " + std::to_string(page_count) +
               " pages that can be read begins a stream: the first page, which names the codec, is damaged.";
    }

    void add_stream(int serial_number, kvx::ByteSpan first_packet) {
        OggLogicalStream& stream = streams_.emplace_back(OggLogicalStream{serial_number});
        for (const auto& [magic, codec] : kUnreadSound) {
            if (!kvx::starts_with(first_packet, magic)) continue;
            stream.description = create_audio_stream_info();
            stream.refusal = kvx::refusal_of_codec(codec);
        }
        if (kvx::starts_with(first_packet, kVorbisMagic))
            stream.track = std::make_unique<ogg::VorbisTrack>(reader(), serial_number);
        if (kvx::starts_with(first_packet, kTheoraMagic)) {
            TheoraClock clock;
            stream.description = describe_theora(kvx::ByteCursor(first_packet), clock);
            // The first page holds the identification header alone.
            if (!stream.description) return;
            stream.theora = clock;
            stream.packets = 1;
        }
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
        ogg::VorbisTrack* track = streams_[stream_index].track.get();
        if (!track) {
            fail(CodecError::InvalidParams);
            error().setMessage(u"OggDemuxer: Only Vorbis streams are supported.");
            return false;
        }
        const std::optional<ogg::Packet> packet = track->next();
        if (!packet && chained_) return fail(CodecError::Unsupported, "Only the first link of a chained file is read.");
        OggLogicalStream& stream = streams_[stream_index];
        if (!packet && !stream.sound_began)
            return fail(CodecError::InvalidStream, "The file ends before the sound of Vorbis stream " +
                                                       std::to_string(static_cast<uint32_t>(stream.serial_number)) +
                                                       " begins: it is cut, or holds the headers alone.");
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
            if (!stream.track) continue;
            reaches = stream.track->seek(start_time_ + seconds) || reaches;
            stream.sound_began = true;
            has_track = true;
        }
        if (!has_track) return fail(CodecError::InvalidOperation);
        return reaches || fail(CodecError::EndOfStream, "The seek time lies beyond the end of the input.");
    }

    void releaseStreams() override {
        streams_.clear();
        chained_ = false;
        start_time_ = 0;
    }

    std::vector<OggLogicalStream> streams_;
    bool chained_ = false;
    /// Of the earliest sound, from which seek times count.
    double start_time_ = 0;
};

}  // namespace

Ref<Demuxer> create_ogg_demuxer() {
    return make_ref<OggDemuxer>();
}

}  // namespace kovix::codecs
