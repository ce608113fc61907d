#include "media/riff/wave_format.h"

#include <climits>
#include <cstdio>

#include "media/index/index_splitter.h"

namespace kvx::wave {
namespace {

struct Coding {
    FormatTag tag;
    TrackType track_type;
    AudioStreamType stream_type;
};

constexpr Coding kCodings[] = {
    {FormatTag::kPcm, TrackType::kPcm, AudioStreamType::kPcm},
    {FormatTag::kFloat, TrackType::kPcm, AudioStreamType::kPcm},
    {FormatTag::kAlaw, TrackType::kSpeech, AudioStreamType::kAlaw},
    {FormatTag::kMulaw, TrackType::kSpeech, AudioStreamType::kMulaw},
    {FormatTag::kMpeg, TrackType::kMpegAudio, AudioStreamType::kMpeg},
    {FormatTag::kMpegLayer3, TrackType::kMpegAudio, AudioStreamType::kMpeg1Layer3},
    {FormatTag::kAc3, TrackType::kAc3, AudioStreamType::kAc3},
    {FormatTag::kRawAac, TrackType::kAac, AudioStreamType::kAac},
    // Other tags of AAC.
    {FormatTag{0x1600}, TrackType::kAac, AudioStreamType::kAac},
    {FormatTag{0x1602}, TrackType::kAac, AudioStreamType::kAac},
    {FormatTag{0x4143}, TrackType::kAac, AudioStreamType::kAac},
    {FormatTag{0x5473}, TrackType::kAac, AudioStreamType::kAac},
    {FormatTag{0x706D}, TrackType::kAac, AudioStreamType::kAac},
    {FormatTag{0xA106}, TrackType::kAac, AudioStreamType::kAac},
};

std::optional<Extension> read_extension(ByteCursor& bytes) {
    Extension extension;
    extension.valid_bits = bytes.le16();
    extension.channel_mask = bytes.le32();
    extension.coding = FormatTag{bytes.le16()};
    const ByteSpan suffix = bytes.take(Extension::kGuidSuffix.size());
    if (bytes.overrun() || !std::ranges::equal(suffix, Extension::kGuidSuffix)) return {};
    return extension;
}

/// Of samples at a constant rate, a block holds a sample of every channel, and a second as many blocks as the rate
/// tells. Where damage changed the channel count or the sample size, the two other fields that the block size agrees
/// with tell it, if they tell one value only. A field left 0 is no damage but a writer's fault, which is refused; but
/// a block size is defined by the channels and the sample size (nBlockAlign of WAVEFORMATEX), so one left 0 or
/// changed takes their value where the byte rate bears it out.
void mend_block_fields(Format& format) {
    const unsigned sample_bytes = (format.bits_per_sample + 7u) / 8;
    if (format.hasConstantFrames() && format.channels * sample_bytes != format.block_align &&
        uint64_t{format.sample_rate} * format.channels * sample_bytes == format.bytes_per_second && sample_bytes != 0) {
        format.block_align = static_cast<uint16_t>(format.channels * sample_bytes);
        return;
    }
    if (!format.hasConstantFrames() || format.block_align == 0 || sample_bytes == 0 || format.channels == 0 ||
        uint64_t{format.sample_rate} * format.block_align != format.bytes_per_second ||
        format.channels * sample_bytes == format.block_align)
        return;
    constexpr unsigned kSampleSizes[] = {8, 16, 24, 32, 64};
    // The channels tell only where the stated sample size is one that samples have.
    const bool channels_tell =
        format.block_align % sample_bytes == 0 && std::ranges::count(kSampleSizes, 8 * sample_bytes) > 0;
    const bool size_tells = format.block_align % format.channels == 0 &&
                            std::ranges::count(kSampleSizes, 8u * format.block_align / format.channels) > 0;
    if (channels_tell == size_tells) return;
    if (channels_tell) format.channels = static_cast<uint16_t>(format.block_align / sample_bytes);
    if (size_tells) format.bits_per_sample = static_cast<uint16_t>(8 * format.block_align / format.channels);
}

int saturated(uint64_t value) {
    return static_cast<int>(std::min<uint64_t>(value, INT_MAX));
}

}  // namespace

std::optional<WaveFormat> read_wave_format(ByteSpan bytes) {
    if (bytes.size() < WaveFormat::kLeastSize) return {};
    ByteCursor cursor(bytes);
    WaveFormat wave;
    Format& format = wave.format;
    format.tag = FormatTag{cursor.le16()};
    format.channels = cursor.le16();
    format.sample_rate = cursor.le32();
    format.bytes_per_second = cursor.le32();
    format.block_align = cursor.le16();
    if (cursor.remaining() >= 2) format.bits_per_sample = cursor.le16();
    if (cursor.remaining() >= 2) {
        const size_t extra_size = cursor.le16();
        ByteCursor extra = cursor.child(std::min(extra_size, cursor.remaining()));
        if (format.tag == FormatTag::kExtensible && extra_size >= Extension::kSize) {
            wave.extension = read_extension(extra);
            if (wave.extension) format.tag = wave.extension->coding;
        } else {
            wave.extra_bytes.assign(extra.rest().begin(), extra.rest().end());
        }
    }
    // Once the extension has told the coding of an extensible format.
    mend_block_fields(format);
    return wave;
}

void describe_wave_audio(const WaveFormat& wave, TrackInfo& track) {
    const Format& format = wave.format;
    const auto* coding = std::ranges::find(kCodings, format.tag, &Coding::tag);
    const bool is_known = coding != std::end(kCodings);
    track.SetType(is_known ? coding->track_type : TrackType::kOtherAudio);
    AudioStreamRecord& audio = *track.audio();
    audio = {
        .channels = format.channels,
        .sample_rate = saturated(format.sample_rate),
        .bit_rate = saturated(uint64_t{8} * format.bytes_per_second),
        .bits_per_sample = format.bits_per_sample ? format.bits_per_sample : 16,
        .stream_type = is_known ? coding->stream_type : AudioStreamType::kOther,
        .channel_mask = wave.extension && wave.extension->channel_mask ? wave.extension->channel_mask
                                                                       : channel_mask_of_count(format.channels),
        .floating = format.tag == FormatTag::kFloat,
    };
    if (audio.stream_type == AudioStreamType::kMpeg1Layer3 && is_mpeg2_audio_rate(audio.sample_rate))
        audio.stream_type = AudioStreamType::kMpeg2Layer3;
    if (format.tag == FormatTag::kRawAac && !wave.extra_bytes.empty()) {
        audio.stream_type = AudioStreamType::kAacMp4;
        track.header = wave.extra_bytes;
    }
    if (!is_known) track.refusal = refusal_of_unread_tag(format.tag);
}

std::optional<std::string> fault_of(const Format& format, std::string_view chunk) {
    const auto gives = [&](const char* field, uint64_t value) {
        return std::string(chunk) + " gives " + std::to_string(value) + " as its " + field + ".";
    };
    if (format.channels == 0) return gives("channel count", format.channels);
    if (format.block_align == 0) return gives("block size", format.block_align);
    const bool is_linear = format.tag == FormatTag::kPcm || format.tag == FormatTag::kFloat;
    if (is_linear && format.bits_per_sample == 0) return gives("sample size", format.bits_per_sample);
    if (format.sample_rate == 0 || format.sample_rate > INT32_MAX) return gives("sample rate", format.sample_rate);
    if (!format.hasConstantFrames() && format.bytes_per_second == 0) return gives("byte rate", 0);
    return std::nullopt;
}

std::string refusal_of_unread_tag(FormatTag tag) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(tag));
    return std::string("Its format tag is ") + text + ".";
}

}  // namespace kvx::wave
