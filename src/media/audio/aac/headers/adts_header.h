// The header in front of every frame of an ADTS stream (ISO/IEC 14496-3, 1.A.2.2).
#pragma once

#include <optional>
#include <string>

#include "media/audio/aac/headers/audio_specific_config.h"
#include "media/audio/sound_frame.h"

namespace kvx::aac {

struct AdtsHeader {
    /// The fixed and the variable header, without any error check.
    static constexpr size_t kBytes = 7;
    static constexpr size_t kCrcBytes = 2;
    static constexpr size_t kMaxFrameBytes = 8191;
    static constexpr int kVariableRate = 0x7FF;

    // adts_fixed_header
    bool mpeg2_id = true;
    int layer = 0;
    bool protection_absent = true;
    int profile = 0;
    int sampling_frequency_index = 0;
    bool private_bit = false;
    int channel_configuration = 0;
    bool original_copy = false;
    bool home = false;

    // adts_variable_header
    bool copyright_identification_bit = false;
    bool copyright_identification_start = false;
    size_t frame_length = 0;  ///< in bytes, the header included
    int adts_buffer_fullness = kVariableRate;
    int number_of_raw_data_blocks_in_frame = 0;

    int block_count() const { return number_of_raw_data_blocks_in_frame + 1; }
    int sample_count() const { return block_count() * kFrameLength; }
    /// 0 for a reserved index.
    int sample_rate() const { return sampling_frequency_of(sampling_frequency_index); }
    /// 0 when a program config element in the stream tells: see audio_specific_config_of_adts_frame.
    int channels() const { return channels_of_configuration(channel_configuration); }

    /// The bytes before the first raw data block. With protection these include the position of every later block
    /// and the CRC; in a frame of several blocks each block is then followed by a CRC of its own.
    size_t size() const { return kBytes + (protection_absent ? 0 : kCrcBytes * block_count()); }
};

/// Reads the first seven bytes. Nothing if there are fewer, the syncword is missing, or the frame is shorter than its
/// header.
std::optional<AdtsHeader> aac_read_adts_header(ByteSpan bytes);

/// The frame that a header begins.
SoundFrame adts_frame_of(const AdtsHeader& header);
/// The frame that `bytes` begin with, as its header tells, if they begin with one.
std::optional<SoundFrame> adts_frame_at(ByteSpan bytes);

/// Writes seven bytes; an error check is the caller's.
void aac_write_adts_header(const AdtsHeader& header, BitWriter& bits);

/// kNone for the profile that MPEG-2 reserves.
AudioObjectType aac_adts_object_type(const AdtsHeader& header);

/// The configuration of the stream that `frame`, header included, belongs to. With channel_configuration 0 it has the
/// program config element that opens the frame, or none if the frame opens otherwise.
std::optional<AudioSpecificConfig> audio_specific_config_of_adts_frame(ByteSpan frame);

/// What of the stream an ADTS header has no field for, as a reader is told it; empty where a header describes it.
std::string adts_cannot_describe(const AudioSpecificConfig& config);

/// The header, but for frame_length, of frames that hold the core of this stream. Nothing if ADTS can't describe it.
std::optional<AdtsHeader> adts_header_for(const AudioSpecificConfig& config);

}  // namespace kvx::aac
