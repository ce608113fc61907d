/*
 * Reads and writes the seven-byte ADTS header and translates between it and an
 * AudioSpecificConfig. The reader is the base of the functions that measure a frame or derive its
 * configuration, so what it refuses yields nothing from them either. In the other direction,
 * adts_cannot_describe decides whether a header can be made and adts_header_for then fills it.
 */
#include "media/audio/aac/headers/adts_header.h"

#include <algorithm>
#include <array>
#include <string>

namespace kvx::aac {
namespace {

constexpr uint32_t kSyncword = 0xFFF;

}  // namespace

// A reserved sampling frequency index is not refused here; the sample rate then comes out as 0,
// which callers must expect.
std::optional<AdtsHeader> aac_read_adts_header(ByteSpan bytes) {
    // Fewer bytes can't hold the fields. Every frame's header is read as a stream is split, so the fields are read from
    // a copy with room behind them: the reader loads eight bytes from a field's first, which near the end of what it
    // holds it takes one by one.
    if (bytes.size() < AdtsHeader::kBytes) return std::nullopt;
    std::array<uint8_t, AdtsHeader::kBytes + sizeof(uint64_t)> head{};
    std::copy_n(bytes.begin(), AdtsHeader::kBytes, head.begin());
    BitReader bits(head);
    if (bits.read(12) != kSyncword) return std::nullopt;

    AdtsHeader header;
    header.mpeg2_id = bits.read_flag();
    header.layer = bits.read(2);
    header.protection_absent = bits.read_flag();
    header.profile = bits.read(2);
    header.sampling_frequency_index = bits.read(4);
    header.private_bit = bits.read_flag();
    header.channel_configuration = bits.read(3);
    header.original_copy = bits.read_flag();
    header.home = bits.read_flag();

    header.copyright_identification_bit = bits.read_flag();
    header.copyright_identification_start = bits.read_flag();
    header.frame_length = bits.read(13);
    header.adts_buffer_fullness = bits.read(11);
    header.number_of_raw_data_blocks_in_frame = bits.read(2);
    // The minimum depends on fields read above: 7 bytes without protection, 9 with it and one
    // block, 15 with it and four blocks. This also keeps a splitter from standing still on a
    // length of 0.
    if (header.frame_length < header.size()) return std::nullopt;
    return header;
}

SoundFrame adts_frame_of(const AdtsHeader& header) {
    return SoundFrame{header.frame_length, header.sample_count(), header.sample_rate()};
}

std::optional<SoundFrame> adts_frame_at(ByteSpan bytes) {
    const std::optional<AdtsHeader> header = aac_read_adts_header(bytes);
    if (!header) return std::nullopt;
    return adts_frame_of(*header);
}

// The widths add up to 28 bits for the fixed part and 28 for the variable part, seven bytes in
// all. `frame_length` must be set by now and be at most kMaxFrameBytes, the limit of its 13 bits.
void aac_write_adts_header(const AdtsHeader& header, BitWriter& bits) {
    bits.write(kSyncword, 12);
    bits.write_flag(header.mpeg2_id);
    bits.write(header.layer, 2);
    bits.write_flag(header.protection_absent);
    bits.write(header.profile, 2);
    bits.write(header.sampling_frequency_index, 4);
    bits.write_flag(header.private_bit);
    bits.write(header.channel_configuration, 3);
    bits.write_flag(header.original_copy);
    bits.write_flag(header.home);

    bits.write_flag(header.copyright_identification_bit);
    bits.write_flag(header.copyright_identification_start);
    bits.write(header.frame_length, 13);
    bits.write(header.adts_buffer_fullness, 11);
    bits.write(header.number_of_raw_data_blocks_in_frame, 2);
}

// The same profile value means long-term prediction in MPEG-4 but is reserved in MPEG-2, so the ID
// bit has to be looked at too.
AudioObjectType aac_adts_object_type(const AdtsHeader& header) {
    const AudioObjectType type = object_type_of_profile(header.profile);
    return header.mpeg2_id && type == AudioObjectType::kLongTermPrediction ? AudioObjectType::kNone : type;
}

std::optional<AudioSpecificConfig> audio_specific_config_of_adts_frame(ByteSpan frame) {
    const std::optional<AdtsHeader> header = aac_read_adts_header(frame);
    if (!header) return std::nullopt;

    AudioSpecificConfig config;
    config.audioObjectType = aac_adts_object_type(*header);
    config.samplingFrequencyIndex = header->sampling_frequency_index;
    config.channelConfiguration = header->channel_configuration;

    // A second reader over the whole frame, because the header reader sees a copy of the first
    // seven bytes only. The skip also passes over the block positions and CRC of a protected
    // frame.
    BitReader bits(frame);
    bits.skip(8 * header->size());
    // The element identifier is read only for configuration 0; otherwise the channels are known
    // from the header.
    if (config.channelConfiguration == 0 &&
        static_cast<ElementId>(bits.read(kElementIdBits)) == ElementId::kProgramConfig) {
        ProgramConfig program = aac_read_program_config(bits);
        // A program config cut off by the end of `frame` is dropped, but the rest of the
        // configuration is still returned.
        if (!bits.overrun()) config.general_audio.program = std::move(program);
    }
    return config;
}

std::string adts_cannot_describe(const AudioSpecificConfig& config) {
    const AudioObjectType type = config.audioObjectType;
    // The range test relies on the four types from Main to long-term prediction being consecutive,
    // as they are in MPEG-4.
    if (type < AudioObjectType::kMain || type > AudioObjectType::kLongTermPrediction) {
        const std::string_view name = audio_object_type_name(type);
        return "MPEG-4 audio of object type " + std::to_string(static_cast<int>(type)) +
               (name.empty() ? "" : " (" + std::string(name) + ")") + " has no ADTS profile";
    }
    if (config.general_audio.frameLengthFlag) return "an ADTS frame holds 1024 samples, not 960";
    if (const int index = asc_sampling_frequency_index(config); sampling_frequency_of(index) == 0)
        return "its sampling frequency index " + std::to_string(index) + " is reserved";
    // Tests the channel count and not `channelConfiguration`, so a configuration of 0 passes if
    // its channels can be told some other way.
    if (asc_channel_count(config) == 0) return "the configuration names no channels";
    return {};
}

std::optional<AdtsHeader> adts_header_for(const AudioSpecificConfig& config) {
    if (!adts_cannot_describe(config).empty()) return std::nullopt;
    const AudioObjectType type = config.audioObjectType;
    AdtsHeader header;
    // Long-term prediction must carry the MPEG-4 ID, or aac_adts_object_type would read it back as
    // kNone.
    header.mpeg2_id = type != AudioObjectType::kLongTermPrediction;
    header.profile = profile_of(type);
    header.sampling_frequency_index = asc_sampling_frequency_index(config);
    // May be 0, in which case the header alone doesn't tell a reader the channels. `frame_length`
    // stays 0 for the caller to fill in, and aac_read_adts_header refuses a header left that way.
    header.channel_configuration = config.channelConfiguration;
    return header;
}

}  // namespace kvx::aac
