// The AudioSpecificConfig, which describes raw AAC access units in MP4 files (ISO/IEC 14496-3, 1.6.2.1 and 4.4.1).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "media/audio/aac/headers/als_specific_config.h"
#include "media/audio/aac/headers/channel_layout.h"
#include "media/audio/aac/headers/sampling_frequency.h"

namespace kvx::aac {

struct GASpecificConfig {
    bool frameLengthFlag = false;  ///< 960 samples in a frame instead of 1024
    std::optional<int> coreCoderDelay;
    bool extensionFlag = false;
    int numOfSubFrame = 0;  ///< BSAC only, as is layer_length
    int layer_length = 0;
    std::optional<ProgramConfig> program;  ///< with channelConfiguration 0
};

struct AudioSpecificConfig {
    AudioObjectType audioObjectType = AudioObjectType::kNone;  ///< of the core, also when SBR is signalled in front
    int samplingFrequencyIndex = 0;
    int samplingFrequency = 0;  ///< only with kExplicitFrequencyIndex
    int channelConfiguration = 0;

    std::optional<bool> sbrPresentFlag;  ///< empty when not signalled either way, as is psPresentFlag
    std::optional<bool> psPresentFlag;
    AudioObjectType extensionAudioObjectType = AudioObjectType::kNone;
    int extensionSamplingFrequencyIndex = 0;
    int extensionSamplingFrequency = 0;

    int epConfig = 0;
    GASpecificConfig general_audio;
    std::optional<ALSSpecificConfig> lossless;  ///< in place of `general_audio`
};

/// Nothing if the bytes end too early or the object type is not one that is read here.
std::optional<AudioSpecificConfig> aac_read_audio_specific_config(ByteSpan bytes);
/// The same, with the count of bits that the configuration takes, signalling of SBR behind it included.
std::optional<AudioSpecificConfig> aac_read_audio_specific_config(ByteSpan bytes, size_t& bits_used);

/// Whether `aac_read_audio_specific_config` reads configurations of this core object type.
bool asc_is_read(AudioObjectType type);
/// The fields in front of the object type's own configuration, which every configuration has: the core's object
/// type, the rates, channelConfiguration and the SBR signalling before the core. The rest is left as it is
/// constructed. Nothing if the bytes end first.
std::optional<AudioSpecificConfig> asc_read_common_fields(ByteSpan bytes);
/// The core object type that a configuration names, also one that is not read here. Nothing if the bytes end first.
std::optional<AudioObjectType> asc_core_object_type(ByteSpan bytes);
/// The name that ISO/IEC 14496-3 Table 1.17 gives an object type; empty for one that it doesn't list.
std::string_view audio_object_type_name(AudioObjectType type);

/// Of lossless audio: the configuration of the stream from its sample `first` on (see `als_specific_config_from`).
/// Nothing for another object type, or where that has none.
std::optional<std::vector<uint8_t>> asc_lossless_from(ByteSpan bytes, uint32_t first);

/// Writes the configuration of the core, without SBR signalling. Empty for an object type that is not general audio.
std::vector<uint8_t> aac_write_audio_specific_config(const AudioSpecificConfig& config);

/// The rate in Hz of the core or of the SBR extension; 0 for a reserved index.
int asc_sample_rate(const AudioSpecificConfig& config, bool extension);

/// The rate at which the stream plays: that of SBR where it is signalled.
inline int asc_output_sample_rate(const AudioSpecificConfig& config) {
    return asc_sample_rate(config, config.sbrPresentFlag.value_or(false));
}

/// The index that selects the core's band tables, also for an explicit rate. It may be a reserved one.
int asc_sampling_frequency_index(const AudioSpecificConfig& config);

/// Without channels for a reserved channelConfiguration.
ChannelLayout layout_of(const AudioSpecificConfig& config);

inline int asc_channel_count(const AudioSpecificConfig& config) {
    return layout_of(config).channels;
}

/// What keeps the sound of a configuration from being decoded, as a sentence: one cut short, or one of an object type
/// that is read here that names a reserved rate or no channels. Empty where nothing does, and for other object types,
/// whose configurations other decoders may read.
std::string asc_fault(ByteSpan bytes);

}  // namespace kvx::aac
