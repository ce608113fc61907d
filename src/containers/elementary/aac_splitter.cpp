#include "containers/elementary/aac_splitter.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "api/audio_format.h"
#include "containers/elementary/audio_frame_reader.h"
#include "containers/elementary/tagged_audio_splitter.h"
#include "media/audio/aac/decoder/adts_frame_check.h"
#include "media/audio/aac/decoder/played_format.h"
#include "media/audio/aac/headers/adts_header.h"

namespace kovix::codecs {
namespace {

using namespace kvx::aac;

/// An ADTS header tells the core of the coding alone: SBR and parametric stereo in the frames make it play at twice
/// its rate, and one channel as two.
void take_played_format(const std::optional<PlayedFormat>& played, AudioStreamInfo& info) {
    if (!played) return;
    info.setSampleRate(played->sample_rate);
    if (played->channels == info.channels()) return;
    info.setChannels(played->channels);
    info.setChannelLayout(default_channel_layout(played->channels));
}

class AdtsReader final : public AudioFrameReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        const std::optional<FirstFrame> first = firstFrame(source);
        if (!first) return nullptr;
        const auto layout = layout_of(*audio_specific_config_of_adts_frame(first->bytes));
        const Ref<AudioStreamInfo> info =
            describe(StreamType::Aac, StreamSubType::AacAdts, first->frame.sample_rate, layout.channels, 0);
        info->setChannelLayout(static_cast<int>(layout.channel_mask));
        // Frames that damage spoilt in front leave the format to those behind them.
        const size_t looked_at = std::max(first->bytes.size(), kPlayedFormatBytes);
        take_played_format(played_format_of_adts(source.peek(looked_at)), *info);
        return info;
    }

private:
    // An ADTS header's layer is '00' (ISO/IEC 13818-7 6.2.1): behind the same syncword, any other is an MPEG audio
    // frame of layer I, II or III, which this reader must not take for AAC.
    std::optional<kvx::SoundFrame> parseHeader(std::span<const uint8_t> bytes) const override {
        const std::optional<AdtsHeader> header = aac_read_adts_header(bytes);
        if (!header || header->layer != 0) return std::nullopt;
        return adts_frame_of(*header);
    }
    size_t headerBytes() const override { return AdtsHeader::kBytes; }
    /// The fixed header, the first 28 bits, is the same in every frame of a stream (ISO/IEC 13818-7 6.2.1). Its
    /// private_bit, original_copy and home tell the decoder nothing, so a flipped one makes no frame of another stream.
    bool agree(std::span<const uint8_t> header, std::span<const uint8_t> other) const override {
        constexpr uint8_t kPrivateBit = 0x02, kOriginalCopyAndHome = 0x30;
        return header[0] == other[0] && header[1] == other[1] &&
               (header[2] & ~kPrivateBit) == (other[2] & ~kPrivateBit) &&
               (header[3] & 0xF0 & ~kOriginalCopyAndHome) == (other[3] & 0xF0 & ~kOriginalCopyAndHome);
    }
    /// The fixed header but for private_bit, original_copy and home, which tell the decoder nothing.
    std::span<const uint8_t> sharedBits() const override {
        static constexpr uint8_t kShared[AdtsHeader::kBytes] = {0xFF, 0xFF, 0xFD, 0xC0, 0x00, 0x00, 0x00};
        return kShared;
    }
    // The syncword is twelve set bits (ISO/IEC 13818-7 6.2.1).
    uint8_t syncByte() const override { return 0xFF; }
    bool sizeMayBeShortened() const override { return true; }
    bool soundAsStated(std::span<const uint8_t> frame) const override { return adts_frame_is_sound(frame); }
    std::optional<std::vector<uint8_t>> restated(std::span<const uint8_t> frame) const override {
        return adts_frame_restated(frame);
    }
};

class AACSplitter final : public TaggedAudioSplitter<AdtsReader> {
public:
    AACSplitter() : TaggedAudioSplitter("aac-splitter") {}

    bool seek(double) override {
        return fail(CodecError::NotImplemented, "An ADTS stream is read from its start: it can't be sought.");
    }

private:
    void completeSplitterInfo(SplitterInfo& info, int64_t stream_bytes) override {
        StreamInfo& stream = *info.streams.front().streamInfo;
        if (stream.duration() <= 0) return;
        // ID3v2 tags between frames count among the bytes, so that a short stream may seem faster than an int holds.
        const double bitrate = 8 * static_cast<double>(stream_bytes) / stream.duration();
        if (bitrate <= std::numeric_limits<int>::max()) stream.setBitrate(static_cast<int>(bitrate));
    }
};

}  // namespace

Ref<Demuxer> create_aac_splitter() {
    return make_ref<AACSplitter>();
}

}  // namespace kovix::codecs
