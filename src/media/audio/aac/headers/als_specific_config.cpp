/*
 * Parses the configuration of a lossless ALS stream, and rewrites one so that it fits the stream
 * from a later random access unit on. The rewriting parses first, which proves that the bytes are
 * complete and valid, and then edits a copy by byte offsets. Those offsets repeat the field layout
 * of the parser, so a change to one must be matched in the other.
 */
#include "media/audio/aac/headers/als_specific_config.h"

namespace kvx::aac {
namespace {

// The values are those of the two-bit `ra_flag`, so their order matters.
enum UnitSizePlace { kNowhere, kInFrames, kInConfig };

// An unknown size counts as no bytes, so nothing is skipped for it.
size_t read_size(BitReader& bits) {
    const uint32_t size = bits.read(32);
    return size == ALSSpecificConfig::kUnknown ? 0 : size;
}

void read_sample_format(BitReader& bits, ALSSpecificConfig& config) {
    config.samp_freq = bits.read_signed(32);
    config.samples = bits.read(32);
    config.channels = bits.read(16) + 1;
    bits.skip(3);  // file_type
    // Gives 8 to 64 bits in steps of 8; more than 32 is refused once the whole configuration is
    // read.
    config.resolution = 8 * (bits.read(3) + 1);
    config.floating = bits.read_flag();
    config.msb_first = bits.read_flag();
}

void read_coding_tools(BitReader& bits, ALSSpecificConfig& config) {
    config.adapt_order = bits.read_flag();
    config.coef_table = bits.read(2);
    config.long_term_prediction = bits.read_flag();
    config.max_order = bits.read(10);
    config.block_switching = bits.read(2);
    config.bgmc_mode = bits.read_flag();
    config.sb_part = bits.read_flag();
    // The flag stands left of `&&` so that its bit is consumed for mono too. `channels` must have
    // been read before.
    config.joint_stereo = bits.read_flag() && config.channels > 1;
    config.mc_coding = bits.read_flag();
}

}  // namespace

std::optional<ALSSpecificConfig> als_read_specific_config(BitReader& bits) {
    ALSSpecificConfig config;
    bits.skip(32);  // als_id
    read_sample_format(bits, config);
    config.frame_length = bits.read(16) + 1;
    config.random_access = bits.read(8);
    const int ra_flag = bits.read(2);
    config.unit_sizes_in_frames = ra_flag == kInFrames;
    read_coding_tools(bits, config);
    const bool chan_config = bits.read_flag();
    const bool chan_sort = bits.read_flag();
    const bool crc_enabled = bits.read_flag();
    config.rlslms = bits.read_flag();
    bits.skip(5);
    const bool aux_data_enabled = bits.read_flag();

    if (chan_config) bits.skip(16);
    // chan_pos gives each coded channel its place in the original file; a place taken twice is refused below.
    config.chan_pos.assign(config.channels, -1);
    for (int channel = 0; channel < config.channels; ++channel) {
        // Six channels take 3 bits each, so 6 and 7 can occur; such a position is ignored and
        // leaves a place unfilled.
        const int position = chan_sort ? static_cast<int>(bits.read(config.channel_index_bits())) : channel;
        if (position < config.channels) config.chan_pos[position] = channel;
    }
    bits.align();
    const size_t header_size = read_size(bits);
    const size_t trailer_size = read_size(bits);
    bits.skip(8 * (header_size + trailer_size));
    if (crc_enabled) config.crc = bits.read(32);
    if (ra_flag == kInConfig && config.random_access > 0) {
        // One 32-bit size per unit, the last partial unit included: 100000 samples in units of 10
        // frames of 2048 make 5 sizes.
        const size_t unit_samples = static_cast<size_t>(config.frame_length) * config.random_access;
        bits.skip(32 * ((config.samples + unit_samples - 1) / unit_samples));
    }
    if (aux_data_enabled) bits.skip(8 * read_size(bits));

    // There are as many channels as places, so a place taken twice or a position out of range
    // leaves another at -1.
    const bool valid = config.samp_freq > 0 && config.resolution <= 32 && std::ranges::min(config.chan_pos) >= 0;
    if (!valid || bits.overrun()) return std::nullopt;
    return config;
}

}  // namespace kvx::aac

namespace kvx::aac {
namespace {

// Writes the most significant byte first, as the bit reader expects, over four bytes that must
// already exist.
void put_32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

// The fields up to crc_enabled stand at fixed places (ISO/IEC 14496-3 11.4.1); those behind are aligned.
std::optional<std::vector<uint8_t>> als_specific_config_from(ByteSpan bytes, uint32_t first) {
    BitReader bits(bytes);
    const std::optional<ALSSpecificConfig> config = als_read_specific_config(bits);
    if (!config || config->samples == ALSSpecificConfig::kUnknown || first >= config->samples) return std::nullopt;
    // Without random access points a unit is taken as one frame, which also keeps the divisor
    // above zero.
    const int64_t unit_samples = int64_t{config->frame_length} * std::max(config->random_access, 1);
    if (first % unit_samples != 0) return std::nullopt;
    if (first == 0) return std::vector<uint8_t>(bytes.begin(), bytes.end());

    constexpr size_t kSamples = 8, kRandomAccessFlag = 18, kChannelFlags = 20, kCrcFlag = 21, kChannelInfo = 22;
    // These are the last two bits of byte 20, just before the CRC flag that opens byte 21.
    const bool chan_config = bytes[kChannelFlags] & 0x02, chan_sort = bytes[kChannelFlags] & 0x01;
    size_t at = kChannelInfo + (chan_config ? 2 : 0);
    // The positions are packed and then padded to a whole byte: six channels of 3 bits take 18
    // bits, so 3 bytes.
    if (chan_sort) at += (static_cast<size_t>(config->channels) * config->channel_index_bits() + 7) / 8;
    BitReader sizes(bytes.subspan(at));
    const size_t header_size = read_size(sizes), trailer_size = read_size(sizes);
    // The 8 covers the two size fields themselves.
    at += 8 + header_size + trailer_size;

    std::vector<uint8_t> from(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at));
    // Stays above zero, as `first` was checked to lie below `samples`.
    put_32(from, kSamples, config->samples - first);
    // The CRC covers the whole stream.
    if (config->crc) {
        // The flag must go together with the four CRC bytes, or a parser would take the bytes that
        // follow for a CRC.
        from[kCrcFlag] &= 0x7F;
        at += 4;
    }
    // The sizes of the random access units that are left out go with them.
    if ((bytes[kRandomAccessFlag] >> 6) == kInConfig && config->random_access > 0)
        at += 4 * static_cast<size_t>(first / unit_samples);
    // Appends the remaining unit sizes and what follows them. With `first` at 40960 and units of
    // 20480 samples, two sizes are dropped; of 100000 samples 59040 remain, which need the three
    // sizes left of five.
    from.insert(from.end(), bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end());
    return from;
}

}  // namespace kvx::aac
