/*
 * Reads, writes and interprets AudioSpecificConfig. Reading starts with read_common_fields, whose
 * core object type decides what comes next: the lossless configuration for ALS, or
 * GASpecificConfig and then a look for SBR signalled behind the core. The steps take their bits
 * from one shared BitReader, so the order of the calls is the order of the fields, and an overrun
 * is checked after a group of reads rather than at each. The rate and layout functions work on the
 * filled structure, and asc_fault runs the readers and these in turn to word what is wrong.
 */
#include "media/audio/aac/headers/audio_specific_config.h"

namespace kvx::aac {
namespace {

// This value of the five-bit field says that six more bits follow, so 31 itself never comes out as
// a type.
constexpr uint32_t kObjectTypeEscape = 31;
constexpr int kSyncExtensionBits = 11;
constexpr uint32_t kSbrSyncExtension = 0x2B7;
constexpr uint32_t kPsSyncExtension = 0x548;

// SBR (5) lies between these numbers but is an extension and not a core. BSAC is left out too: the
// reader admits it separately, while the writer, which tests only this, turns it down.
bool is_general_audio(AudioObjectType type) {
    using enum AudioObjectType;
    return (type >= kMain && type <= kLongTermPrediction) || type == kScalable || type == kTwinVq;
}

// Types up to 30 take 5 bits and those from 32 on take 11. ALS, for example, is 31 followed by 4,
// which gives 32 + 4 = 36.
AudioObjectType asc_get_audio_object_type(BitReader& bits) {
    const uint32_t type = bits.read(5);
    return static_cast<AudioObjectType>(type == kObjectTypeEscape ? 32 + bits.read(6) : type);
}

// explicit_frequency keeps its earlier value unless the index is 15, so it means something only
// together with that index.
void read_frequency(BitReader& bits, int& index, int& explicit_frequency) {
    index = bits.read(4);
    if (index == kExplicitFrequencyIndex) explicit_frequency = bits.read(24);
}

// Doesn't check for an overrun; the caller does so after the last field. The channel configuration
// and type must come from the common fields, since these bits alone don't tell whether a program
// config or BSAC fields follow.
GASpecificConfig aac_read_ga_specific_config(BitReader& bits, int channel_configuration, AudioObjectType type) {
    GASpecificConfig config;
    config.frameLengthFlag = bits.read_flag();
    if (bits.read_flag()) config.coreCoderDelay = bits.read(14);
    config.extensionFlag = bits.read_flag();
    // The element pads to a byte counted from the start of `bits`, so the reader must have begun
    // at the start of the whole configuration.
    if (channel_configuration == 0) config.program = aac_read_program_config(bits);
    if (type == AudioObjectType::kBsac && config.extensionFlag) {
        config.numOfSubFrame = bits.read(5);
        config.layer_length = bits.read(11);
    }
    return config;
}

// Leaves out the BSAC fields, since its caller turns that type down. The program goes by its
// presence here but by channelConfiguration 0 in the reader, so a configuration needs both or
// neither to be read back as it was.
void aac_write_ga_specific_config(const GASpecificConfig& config, BitWriter& bits) {
    bits.write_flag(config.frameLengthFlag);
    bits.write_flag(config.coreCoderDelay.has_value());
    if (config.coreCoderDelay) bits.write(*config.coreCoderDelay, 14);
    bits.write_flag(config.extensionFlag);
    if (config.program) aac_write_program_config(*config.program, bits);
}

/// What opens every configuration, whatever its object type: the core's type and rate, channelConfiguration, and
/// SBR and parametric stereo where they are signalled in front of the core (1.6.2.1).
void read_common_fields(BitReader& bits, AudioSpecificConfig& config) {
    using enum AudioObjectType;
    config.audioObjectType = asc_get_audio_object_type(bits);
    read_frequency(bits, config.samplingFrequencyIndex, config.samplingFrequency);
    config.channelConfiguration = bits.read(4);
    // The type just read names the extension, while the rate behind it belongs to the core. The
    // extension's rate and the core's type follow. Type 5, index 7, channelConfiguration 2, index
    // 4, type 2 is AAC LC at 22050 Hz with SBR at 44100 Hz.
    if (config.audioObjectType == kSbr || config.audioObjectType == kParametricStereo) {
        config.extensionAudioObjectType = kSbr;
        config.sbrPresentFlag = true;
        if (config.audioObjectType == kParametricStereo) config.psPresentFlag = true;
        read_frequency(bits, config.extensionSamplingFrequencyIndex, config.extensionSamplingFrequency);
        config.audioObjectType = asc_get_audio_object_type(bits);
    }
}

/// The signalling of SBR and parametric stereo behind the configuration, where older decoders don't look (1.6.5.2).
void read_sync_extensions(BitReader& bits, AudioSpecificConfig& config) {
    // The sync word and a five-bit type need 11 + 5 = 16 bits. With fewer left nothing is read, so
    // a configuration that simply ends causes no overrun.
    if (bits.bits_left() < 16 || bits.read(kSyncExtensionBits) != kSbrSyncExtension) return;
    if (asc_get_audio_object_type(bits) != AudioObjectType::kSbr) return;
    config.extensionAudioObjectType = AudioObjectType::kSbr;
    config.sbrPresentFlag = bits.read_flag();
    // A cleared flag is also an answer: SBR is signalled as absent, which differs from an empty
    // sbrPresentFlag. No rate follows it.
    if (!*config.sbrPresentFlag) return;
    read_frequency(bits, config.extensionSamplingFrequencyIndex, config.extensionSamplingFrequency);
    // What comes after the rate may be no extension at all. Unless the second sync word (11 bits,
    // then a flag) stands there, the reader goes back to this position, so that the count of used
    // bits leaves the rest out.
    const size_t end = bits.position();
    if (bits.bits_left() >= 12 && bits.read(kSyncExtensionBits) == kPsSyncExtension)
        config.psPresentFlag = bits.read_flag();
    else
        bits.seek(end);
}

struct ObjectTypeName {
    // A plain number, as many of the listed types have no enumerator in AudioObjectType.
    int type;
    std::string_view name;
};

// Numbers 10, 11, 18 and 31 are not listed, so the lookup finds no name for them.
constexpr ObjectTypeName kObjectTypeNames[] = {
    {1, "AAC main"},
    {2, "AAC LC"},
    {3, "AAC SSR"},
    {4, "AAC LTP"},
    {5, "SBR"},
    {6, "AAC scalable"},
    {7, "TwinVQ"},
    {8, "CELP"},
    {9, "HVXC"},
    {12, "TTSI"},
    {13, "Main synthetic"},
    {14, "Wavetable synthesis"},
    {15, "General MIDI"},
    {16, "Algorithmic Synthesis and Audio FX"},
    {17, "ER AAC LC"},
    {19, "ER AAC LTP"},
    {20, "ER AAC scalable"},
    {21, "ER TwinVQ"},
    {22, "ER BSAC"},
    {23, "ER AAC LD"},
    {24, "ER CELP"},
    {25, "ER HVXC"},
    {26, "ER HILN"},
    {27, "ER Parametric"},
    {28, "SSC"},
    {29, "PS"},
    {30, "MPEG Surround"},
    {32, "Layer-1"},
    {33, "Layer-2"},
    {34, "Layer-3"},
    {35, "DST"},
    {36, "ALS"},
    {37, "SLS"},
    {38, "SLS non-core"},
    {39, "ER AAC ELD"},
    {40, "SMR Simple"},
    {41, "SMR Main"},
};

}  // namespace

// Must admit the same types as aac_read_audio_specific_config does, because asc_fault takes a
// failed read of a type admitted here as damage.
bool asc_is_read(AudioObjectType type) {
    return is_general_audio(type) || type == AudioObjectType::kBsac || type == AudioObjectType::kAls;
}

std::optional<AudioSpecificConfig> asc_read_common_fields(ByteSpan bytes) {
    BitReader bits(bytes);
    AudioSpecificConfig config;
    read_common_fields(bits, config);
    return bits.overrun() ? std::nullopt : std::optional(config);
}

// For bytes that open with type 5 or 29 this is the type that comes after the extension's rate.
std::optional<AudioObjectType> asc_core_object_type(ByteSpan bytes) {
    const std::optional<AudioSpecificConfig> config = asc_read_common_fields(bytes);
    return config ? std::optional(config->audioObjectType) : std::nullopt;
}

std::string_view audio_object_type_name(AudioObjectType type) {
    for (const auto& [number, name] : kObjectTypeNames)
        if (number == static_cast<int>(type)) return name;
    return {};
}

std::optional<AudioSpecificConfig> aac_read_audio_specific_config(ByteSpan bytes) {
    size_t bits_used = 0;
    return aac_read_audio_specific_config(bytes, bits_used);
}

// bits_used is set once the core has been read, and again if an extension follows. It keeps the
// caller's value where the read gives up earlier, so use it only together with a result.
std::optional<AudioSpecificConfig> aac_read_audio_specific_config(ByteSpan bytes, size_t& bits_used) {
    using enum AudioObjectType;
    BitReader bits(bytes);
    AudioSpecificConfig config;
    read_common_fields(bits, config);
    if (config.audioObjectType == kAls) {
        bits.skip(5);  // fillBits
        config.lossless = als_read_specific_config(bits);
        bits_used = bits.position();
        return config.lossless ? std::optional(config) : std::nullopt;
    }
    if (!is_general_audio(config.audioObjectType) && config.audioObjectType != kBsac) return std::nullopt;
    config.general_audio = aac_read_ga_specific_config(bits, config.channelConfiguration, config.audioObjectType);
    // These two bits stand between the core's fields and a sync extension. Left unread, they would
    // shift the search for the sync word.
    if (config.audioObjectType == kBsac) config.epConfig = bits.read(2);
    if (bits.overrun()) return std::nullopt;

    // An extension that is cut short, or that isn't there, leaves the core as it is.
    bits_used = bits.position();
    if (config.extensionAudioObjectType == kSbr) return config;
    // read_sync_extensions may fill in some fields before the bits run out, so it works on a copy.
    // If that is dropped, bits_used still holds the end of the core.
    AudioSpecificConfig extended = config;
    read_sync_extensions(bits, extended);
    if (bits.overrun() || extended.extensionAudioObjectType != kSbr) return config;
    bits_used = bits.position();
    return extended;
}

// ALSSpecificConfig begins on a byte, behind the fillBits.
std::optional<std::vector<uint8_t>> asc_lossless_from(ByteSpan bytes, uint32_t first) {
    BitReader bits(bytes);
    AudioSpecificConfig config;
    read_common_fields(bits, config);
    bits.skip(5);  // fillBits
    // Type (5 + 6 bits), rate index (4), channels (4) and fill (5) make 24 bits, so
    // ALSSpecificConfig starts at byte 3, or at byte 6 with an explicit rate. With SBR signalled
    // in front the sum is 33 bits, not a whole number of bytes, and nothing is returned.
    if (config.audioObjectType != AudioObjectType::kAls || bits.overrun() || bits.position() % 8 != 0)
        return std::nullopt;
    const size_t start = bits.position() / 8;
    std::optional<std::vector<uint8_t>> lossless = als_specific_config_from(bytes.subspan(start), first);
    // The bytes in front are put back unchanged, so the result is again a whole
    // AudioSpecificConfig.
    if (lossless) lossless->insert(lossless->begin(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(start));
    return lossless;
}

// The types admitted here go up to 7, so five bits hold them without the escape. AAC LC at 44100
// Hz in stereo gives 00010 0100 0010 000, the bytes 0x12 0x10.
std::vector<uint8_t> aac_write_audio_specific_config(const AudioSpecificConfig& config) {
    if (!is_general_audio(config.audioObjectType)) return {};
    BitWriter bits;
    bits.write(static_cast<uint32_t>(config.audioObjectType), 5);
    bits.write(config.samplingFrequencyIndex, 4);
    if (config.samplingFrequencyIndex == kExplicitFrequencyIndex) bits.write(config.samplingFrequency, 24);
    bits.write(config.channelConfiguration, 4);
    aac_write_ga_specific_config(config.general_audio, bits);
    return bits.to_vector();
}

// A lossless configuration has a rate of its own, which serves for `extension` as well. Where no
// SBR is signalled, `extension` would read the default index 0, which means 96000 Hz, so check
// sbrPresentFlag first as asc_output_sample_rate does.
int asc_sample_rate(const AudioSpecificConfig& config, bool extension) {
    if (config.lossless) return config.lossless->samp_freq;
    const int index = extension ? config.extensionSamplingFrequencyIndex : config.samplingFrequencyIndex;
    if (index != kExplicitFrequencyIndex) return sampling_frequency_of(index);
    return extension ? config.extensionSamplingFrequency : config.samplingFrequency;
}

// For an explicit rate the program config's own index is preferred, and otherwise the range
// decides: 47000 Hz lies below three of the bounds and gets index 3, that of 48000 Hz.
int asc_sampling_frequency_index(const AudioSpecificConfig& config) {
    if (config.samplingFrequencyIndex != kExplicitFrequencyIndex) return config.samplingFrequencyIndex;
    if (config.general_audio.program) return config.general_audio.program->sampling_frequency_index;
    return nearest_sampling_frequency_index(config.samplingFrequency);
}

// A program config goes before channelConfiguration, which is 0 where the reader has filled one
// in. A reserved value such as 9 becomes 0 channels and so an empty layout.
ChannelLayout layout_of(const AudioSpecificConfig& config) {
    if (config.lossless) return layout_of(default_elements(config.lossless->channels));
    if (config.general_audio.program) return layout_of(*config.general_audio.program);
    return layout_of(default_elements(channels_of_configuration(config.channelConfiguration)));
}

// The order of the tests matters: only after asc_is_read does a failed read mean damage, and only
// a configuration that was read has a rate and a layout to test.
std::string asc_fault(ByteSpan bytes) {
    constexpr char kWhat[] = "The AAC configuration (AudioSpecificConfig) ";
    if (bytes.empty()) return {};
    const std::optional<AudioObjectType> type = asc_core_object_type(bytes);
    if (!type) return std::string(kWhat) + "is cut short.";
    if (*type == AudioObjectType::kNone) return std::string(kWhat) + "names object type 0, which codes nothing.";
    if (!asc_is_read(*type)) return {};
    const std::optional<AudioSpecificConfig> config = aac_read_audio_specific_config(bytes);
    if (!config) return std::string(kWhat) + "ends before its fields do: it is damaged.";
    // Only the core's rate counts here. Indices 13 and 14 lie past the table's last entry, 12, and
    // give 0.
    if (asc_sample_rate(*config, false) <= 0)
        return std::string(kWhat) + "names the reserved sampling frequency index " +
               std::to_string(config->samplingFrequencyIndex) + ": it is damaged.";
    if (layout_of(*config).channels == 0)
        return std::string(kWhat) + "names no channels (channelConfiguration " +
               std::to_string(config->channelConfiguration) + "): it is damaged.";
    return {};
}

}  // namespace kvx::aac
