#include "containers/elementary/mpa_demuxer.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "containers/elementary/audio_frame_reader.h"
#include "containers/elementary/tagged_audio_splitter.h"
#include "media/audio/mpeg/frame_crc.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "media/audio/mpeg/headers/info_header.h"
#include "media/audio/mpeg/stream_channels.h"
#include "metadata/id3/id3_metadata.h"
#include "primitives/bitstream/byte_cursor.h"

namespace kovix::codecs {
namespace {

using namespace kvx::mpa;

class MPAStreamReader final : public AudioFrameReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        constexpr int kSubtypes[] = {StreamSubType::MpegAudioLayer1, StreamSubType::MpegAudioLayer2,
                                     StreamSubType::MpegAudioLayer3};
        // The search for the first frame passes over what it can't read.
        const bool free_format = begins_in_free_format(source);
        const std::optional<FirstFrame> first = firstFrame(source);
        if (!first) {
            if (free_format)
                refusal_ =
                    "The stream begins in the free format, whose frames tell their size only by the header "
                    "behind them: it is read only behind frames of listed bit rates.";
            return nullptr;
        }
        const std::span<const uint8_t> frame = first->bytes;
        const FrameHeader header = *parse_frame_header(frame);
        const StreamChannels channels = *decoded_channels_of(frame);
        const std::optional<InfoHeader> header_frame = parse_info_header(header, frame);
        const std::optional<VbriHeader> vbri = header_frame ? std::nullopt : parse_vbri_header(header, frame);
        const int bit_rate = (header_frame ? described_bit_rate(header, frame, *header_frame)
                              : vbri       ? described_bit_rate(header, frame, *vbri)
                                           : std::nullopt)
                                 .value_or(header.bit_rate());
        const Ref<AudioStreamInfo> info = describe(StreamType::MpegAudio, kSubtypes[header.layer - 1],
                                                   header.sample_rate(), channels.count, bit_rate);
        info->setChannelLayout(static_cast<int>(channels.mask));
        // The frame of an "Xing", "Info" or "VBRI" header holds no sound: neither a decoder nor a copy is given it.
        if (header_frame) read_header_frame(header, frame, *header_frame);
        if (vbri) header_frame_.assign(frame.begin(), frame.end());
        if ((header_frame || vbri) && !source.skip(static_cast<int64_t>(frame.size()))) return nullptr;
        // Behind a header frame, the first frame of sound is the one that a file cut within it lacks.
        if (header_frame || vbri) {
            damage_ = cutFirstFrame(source, "first frame of sound");
            if (!damage_.empty()) return nullptr;
        }
        reads_free_format_ = true;
        return info;
    }

    double leadIn() const override { return lead_in_; }
    double leadOut() const override { return lead_out_; }
    std::span<const uint8_t> headerFrame() const override { return header_frame_; }

private:
    /// Keeps the first frame, which holds an "Xing" or "Info" header in place of sound. An encoder's tag behind the
    /// header tells how many samples the encoder put before the sound, to which the decoder's delay adds, and how much
    /// silence fills up the last frame, of which the decoder's delay is sound.
    void read_header_frame(const FrameHeader& header, std::span<const uint8_t> frame, const InfoHeader& info) {
        header_frame_.assign(frame.begin(), frame.end());
        const std::optional<TaggedLead> lead = tagged_lead(info);
        if (!lead) return;
        lead_in_ = static_cast<double>(lead->lead_in) / header.sample_rate();
        lead_out_ = static_cast<double>(lead->lead_out) / header.sample_rate();
    }

    /// Whether the first header of the stream is of the free format, begins its frame like a stream, and another of
    /// its stream stands behind it.
    bool begins_in_free_format(StreamReader& source) const {
        const std::span<const uint8_t> bytes = source.peek(2 * kLargestFrameSize + kComparedBytes);
        for (size_t at = 0; at + kHeaderSize <= bytes.size(); ++at) {
            const std::optional<FrameHeader> header = parse_frame_header(bytes.subspan(at));
            if (!header) continue;
            const size_t size =
                header->is_free_format() ? free_format_frame_size(*header, bytes.subspan(at)).value_or(0) : 0;
            return size > 0 &&
                   beginsLikeAStream(bytes.subspan(at, size),
                                     bytes.subspan(at + size, std::min(kHeaderSize, bytes.size() - at - size)));
        }
        return false;
    }

    // A stream of listed bit rates may go on in the free format (ISO/IEC 11172-3 2.4.2.3), whose frames tell their
    // size by the header behind them; a stream that begins in it is not read.
    std::optional<kvx::SoundFrame> parseHeader(std::span<const uint8_t> bytes) const override {
        const std::optional<FrameHeader> header = parse_frame_header(bytes);
        if (!header || (header->is_free_format() && !reads_free_format_)) return std::nullopt;
        size_t size = header->frame_size();
        if (header->is_free_format()) {
            const std::optional<size_t> free_size = free_format_frame_size(*header, bytes, free_format_size_);
            // Where the bytes end first, the stream's size holds: the last frame has no header behind it.
            size = free_size.value_or(free_format_size_ > 0 ? free_format_size_ + header->padding_size() : 0);
        }
        return kvx::SoundFrame{size, header->samples_per_frame(), header->sample_rate()};
    }
    // Only a frame that is read tells the stream's free-format size: a header found in damage, or one tested in a
    // search that failed, may be a chance match.
    void frameRead(std::span<const uint8_t> bytes, const kvx::SoundFrame& frame) override {
        const std::optional<FrameHeader> header = parse_frame_header(bytes);
        if (!header) return;
        if (header->is_free_format() && frame.size > header->padding_size())
            free_format_size_ = frame.size - header->padding_size();
        if (!first_bit_rate_) first_bit_rate_ = header->bit_rate();
        rates_vary_ = rates_vary_ || header->bit_rate() != *first_bit_rate_;
    }
    bool ratesVary() const override { return rates_vary_ && header_frame_.empty(); }
    size_t headerBytes() const override { return kHeaderSize; }
    /// A free-format frame of a changed size is shown by the frame behind it.
    size_t frameReach() const override { return 2 * kLargestFrameSize + kComparedBytes; }
    /// The frames of a stream keep their version, layer and sampling frequency (ISO/IEC 11172-3 2.4.2.3); the bit
    /// rate, the padding and the mode may change from frame to frame.
    bool agree(std::span<const uint8_t> header, std::span<const uint8_t> other) const override {
        constexpr uint8_t kVersionAndLayer = 0xFE, kSamplingFrequency = 0x0C;
        return (header[1] & kVersionAndLayer) == (other[1] & kVersionAndLayer) &&
               (header[2] & kSamplingFrequency) == (other[2] & kSamplingFrequency);
    }
    bool statesItsSize(std::span<const uint8_t> bytes) const override {
        const std::optional<FrameHeader> header = parse_frame_header(bytes);
        return header && !header->is_free_format();
    }
    /// The sync word, the version, the layer and the sampling frequency.
    std::span<const uint8_t> sharedBits() const override {
        static constexpr uint8_t kShared[kHeaderSize] = {0xFF, 0xFE, 0x0C, 0x00};
        return kShared;
    }
    // The syncword is eleven set bits (ISO/IEC 11172-3 2.4.2.3, and its extension by MPEG-2.5).
    uint8_t syncByte() const override { return 0xFF; }
    /// The decoder too takes no frame whose check word fails, nor a first frame of the reserved emphasis (ISO/IEC
    /// 11172-3 2.4.2.3) but before another of it. The frame of an "Xing", "Info" or "VBRI" header isn't sound, and its
    /// check word isn't read.
    bool beginsLikeAStream(std::span<const uint8_t> frame, std::span<const uint8_t> next) const override {
        const std::optional<FrameHeader> header = parse_frame_header(frame);
        if (!header) return false;
        if (header->has_reserved_emphasis()) {
            const std::optional<FrameHeader> behind = parse_frame_header(next);
            if (!behind || !header->shares_reserved_emphasis(*behind)) return false;
        }
        return frame.size() < header->frame_size() || whole_frame_crc_holds(*header, frame) ||
               parse_info_header(*header, frame) || parse_vbri_header(*header, frame);
    }
    std::optional<bool> checkWordsHold(std::span<const uint8_t> frame) const override {
        const std::optional<FrameHeader> header = parse_frame_header(frame);
        if (!header || !header->has_crc) return std::nullopt;
        return whole_frame_crc_holds(*header, frame);
    }
    // Much of a Layer III frame's main data may stand in the frames before it (ISO/IEC 11172-3 2.4.2.7).
    bool passesCutLastFrame() const override { return true; }

    double lead_in_ = 0;
    double lead_out_ = 0;
    std::vector<uint8_t> header_frame_;
    bool reads_free_format_ = false;  ///< Once the stream has begun
    /// Of the last free-format frame read, without the padding slot; 0 before the first.
    size_t free_format_size_ = 0;
    std::optional<int> first_bit_rate_;  ///< Of the first frame read; a free-format frame's is 0
    bool rates_vary_ = false;
};

class MPADemuxer final : public TaggedAudioSplitter<MPAStreamReader> {
public:
    MPADemuxer() : TaggedAudioSplitter("mpeg-audio-demuxer") {}

private:
    void tagsRead(std::span<const uint8_t> leading, std::span<const uint8_t> trailing) override {
        metadata_ = read_id3_metadata(leading, trailing);
    }
    void completeSplitterInfo(SplitterInfo& info, int64_t) override { info.metadata = std::move(metadata_); }

    Ref<Metadata> metadata_;
};

}  // namespace

Ref<Demuxer> create_mpa_demuxer() {
    return make_ref<MPADemuxer>();
}

}  // namespace kovix::codecs
