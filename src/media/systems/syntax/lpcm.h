// Linear PCM as DVD and Blu-ray discs code it. "Plain" samples are signed, little-endian and in the channel order of
// WAVE files; they take two bytes at 16 bits and three at 20 or 24.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kvx::systems {

/// DVDs code samples in groups, big-endian; Blu-ray discs code each sample frame big-endian, in an even count of
/// channels.
enum class LpcmCoding { kDvd, kBdav };

struct LpcmFormat {
    int bits_per_sample = 16;
    int sample_rate = 48000;
    int channels = 2;
    LpcmCoding coding = LpcmCoding::kDvd;
    /// 0 for the usual speakers of the channel count.
    uint32_t channel_mask = 0;

    int bit_rate() const { return bits_per_sample * sample_rate * channels; }
    size_t plain_sample_size() const { return bits_per_sample == 16 ? 2 : 3; }
};

/// From the format byte of a DVD LPCM header; nothing for the reserved quantisation.
std::optional<LpcmFormat> parse_dvd_lpcm_format(uint8_t format_byte);
/// Nothing for a format that the byte can't express, and for 20 bits, which plain samples can't be cut to unchanged.
std::optional<uint8_t> dvd_lpcm_format_byte(const LpcmFormat& format);

/// DVD LPCM comes in frames of 1/600 s, which packet headers count and point at.
inline constexpr int kLpcmFramesPerSecond = 600;
/// The first access unit pointer of a DVD packet counts from 1 at the first of the three header bytes behind it, so
/// this is its value for a frame that begins with the samples.
inline constexpr size_t kDvdLpcmPointerBias = 4;
/// Of the header in front of a DVD packet's samples, from the sub-stream id on: how many bytes of the samples come
/// before the first frame that begins in the packet, the one that its time stamp belongs to (ISO/IEC 13818-1 2.4.3.7).
/// Nothing where the header says that no frame begins there.
std::optional<size_t> dvd_lpcm_first_frame_offset(ByteSpan header);
/// The shortest run of coded bytes that holds the same number of whole samples for every channel.
size_t dvd_lpcm_block_size(const LpcmFormat& format);
/// Both take whole blocks.
std::vector<uint8_t> unpack_dvd_lpcm(ByteSpan coded, const LpcmFormat& format);
std::vector<uint8_t> pack_dvd_lpcm(ByteSpan plain, const LpcmFormat& format);

/// The fields that describe Blu-ray LPCM in packet headers and program maps.
struct BdavLpcmCodes {
    int channel_assignment = 0;
    int sampling_frequency = 0;
    int bits_per_sample = 0;
};

/// The sample rates that DVD LPCM has codes for, by their codes.
inline constexpr std::array<int, 4> kDvdLpcmSampleRates = {48000, 96000, 44100, 32000};
/// The sample rates that Blu-ray LPCM has codes for, in rising order.
inline constexpr std::array<int, 3> kBdavLpcmSampleRates = {48000, 96000, 192000};
/// The sizes of sample that both discs' forms code from plain samples unchanged, in rising order.
inline constexpr std::array<int, 2> kDiscLpcmSampleBits = {16, 24};

/// Nothing for a format or a channel mask that has no code.
std::optional<BdavLpcmCodes> bdav_lpcm_codes(const LpcmFormat& format, uint32_t channel_mask);

/// Why the form of `format.coding` has no code for `format` with those speakers: its rate, its sample size or its
/// channels, in words, such as "the Blu-ray form codes 48000, 96000 and 192000 Hz, not 44100". Empty where it has one.
std::string lpcm_refusal(const LpcmFormat& format, uint32_t channel_mask);

/// The size of the header in front of every packet's samples (Blu-ray Disc Read-Only Format part 3, 5.4.2).
inline constexpr size_t kBdavLpcmHeaderSize = 4;
/// From that header; nothing for reserved codes.
std::optional<LpcmFormat> parse_bdav_lpcm_header(ByteSpan header);
/// The bytes of one coded sample frame.
size_t bdav_lpcm_frame_size(const LpcmFormat& format);
/// Takes whole coded sample frames and gives plain ones.
std::vector<uint8_t> unpack_bdav_lpcm(ByteSpan coded, const LpcmFormat& format);

/// Takes whole sample frames. They come out big-endian, in the disc's channel order and padded to an even channel
/// count.
std::vector<uint8_t> pack_bdav_lpcm(ByteSpan plain, const LpcmFormat& format);

/// Channel masks that tell the layouts of three and of four channels apart.
inline constexpr uint32_t kThreeFront = 0x7, kTwoFrontOneBack = 0x103;
inline constexpr uint32_t kThreeFrontOneBack = 0x107, kTwoFrontTwoSide = 0x603, kTwoFrontTwoBack = 0x33;
/// The speakers of Blu-ray LPCM's channel assignments (Blu-ray Disc Read-Only Format part 3, 5.4.2.3), by their
/// count, with the first of each count the one that a mix to that count goes to: 3/0, 2/1, 3/1, 2/2, 3/2, 3/2 with the
/// LFE, 3/4 and 3/4 with the LFE. The one surround pair of 2/2 and 3/2 may be named as sides or as backs.
// clang-format off
inline constexpr int kBdavLpcmLayouts[] = {
    0x4, 0x3, kThreeFront, kTwoFrontOneBack, kThreeFrontOneBack, kTwoFrontTwoSide, kTwoFrontTwoBack,
    0x37, 0x607, 0x3F, 0x60F, 0x637, 0x63F,
};
// clang-format on

}  // namespace kvx::systems
