/*
 * Converts linear PCM between the sample layouts of DVD and Blu-ray discs and plain little-endian
 * samples, and translates formats to and from the codes in the discs' headers. A parsed LpcmFormat
 * sets the sizes, grouping and channel order that the unpack and pack functions use. Both
 * directions share the helpers and tables of the unnamed namespace, so a change to one of those
 * alters reading and writing together. No state is kept between calls: the converters size their
 * output from the whole units in the input, so callers cut at block or frame bounds first.
 */
#include "media/systems/syntax/lpcm.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <span>
#include <sstream>

namespace kvx::systems {
namespace {

// Bounds the three-bit channel field of the DVD format byte, which holds the count less one, and
// sizes the table of bdav_channel_order.
constexpr int kMaxChannels = 8;

/// By their codes.
constexpr std::array kSampleSizes = {16, 20, 24};

template <size_t N>
std::optional<int> code_of(int value, const std::array<int, N>& values) {
    // The position in the table is the code itself, so reordering a table passed here changes what
    // is written to the stream.
    const auto found = std::ranges::find(values, value);
    return found == values.end() ? std::nullopt : std::optional<int>(found - values.begin());
}

/// Above 16 bits, samples are coded in groups: the high 16 bits of each, then the low bits of each.
size_t samples_per_group(const LpcmFormat& format) {
    if (format.bits_per_sample == 16) return 1;
    // At 20 bits two samples share one byte of low bits, so a group needs an even number of
    // samples to end on a byte: 2 mono samples take 5 bytes, 4 samples take 10.
    return format.channels == 1 ? 2 : 4;
}

// Swapping is its own inverse, so 16-bit unpacking and packing both use this. An odd last byte is
// not copied and leaves a zero in the output.
std::vector<uint8_t> with_pairs_swapped(ByteSpan bytes) {
    std::vector<uint8_t> swapped(bytes.size());
    for (size_t i = 0; i + 2 <= bytes.size(); i += 2) store_le<uint16_t>(&swapped[i], load_be<uint16_t>(&bytes[i]));
    return swapped;
}

// Returns 0 where no code fits, which bdav_lpcm_codes and lpcm_refusal both test for. Only three
// and four channels consult the mask, as only these have more than one layout here; a mask of 0
// gets no code for them.
int bdav_channel_assignment(const LpcmFormat& format, uint32_t channel_mask) {
    switch (format.channels) {
        case 1: return 1;
        case 2: return 3;
        case 3: return channel_mask == kThreeFront ? 4 : channel_mask == kTwoFrontOneBack ? 5 : 0;
        // The disc's one surround pair, which a source may name as sides or as backs.
        case 4:
            return channel_mask == kThreeFrontOneBack                                     ? 6
                   : channel_mask == kTwoFrontTwoSide || channel_mask == kTwoFrontTwoBack ? 7
                                                                                          : 0;
        case 5: return 8;
        case 6: return 9;
        // Seven and eight channels have codes below 192000 Hz only, so whether a channel count is
        // accepted depends on the rate too.
        case 7: return format.sample_rate < 192000 ? 10 : 0;
        case 8: return format.sample_rate < 192000 ? 11 : 0;
        default: return 0;
    }
}

/// For each channel on the disc, its place among the plain samples: the disc has side before rear and the LFE last.
std::array<int, kMaxChannels> bdav_channel_order(int channels) {
    // Unpacking writes to these places and packing reads from them, so one table serves both ways.
    // With eight channels, the disc's fourth channel is plain channel 6 and its last is plain
    // channel 3. Up to five channels keep their order.
    switch (channels) {
        case 6: return {0, 1, 2, 4, 5, 3};
        case 7: return {0, 1, 2, 5, 3, 4, 6};
        case 8: return {0, 1, 2, 6, 4, 5, 7, 3};
        default: return {0, 1, 2, 3, 4};
    }
}

// A mask left at 0 stands for the usual speakers of that count; a count of 0 marks a reserved
// code, which parse_bdav_lpcm_header refuses.
struct BdavChannels {
    int channels = 0;
    uint32_t mask = 0;
};

/// By channel_assignment; 0 and 2 are reserved.
// clang-format off
constexpr std::array<BdavChannels, 12> kBdavChannels = {{
    {0}, {1}, {0}, {2}, {3, kThreeFront}, {3, kTwoFrontOneBack}, {4, kThreeFrontOneBack}, {4, kTwoFrontTwoSide},
    {5}, {6}, {7}, {8},
}};
// clang-format on

}  // namespace

std::optional<LpcmFormat> parse_dvd_lpcm_format(uint8_t format_byte) {
    const size_t quantisation = format_byte >> 6;
    // Two bits can hold 3, one past the end of the table, so this check must come before the
    // lookup.
    if (quantisation >= kSampleSizes.size()) return std::nullopt;
    return LpcmFormat{kSampleSizes[quantisation], kDvdLpcmSampleRates[format_byte >> 4 & 3], (format_byte & 7) + 1};
}

std::optional<uint8_t> dvd_lpcm_format_byte(const LpcmFormat& format) {
    const auto quantisation = code_of(format.bits_per_sample, kSampleSizes);
    const auto frequency = code_of(format.sample_rate, kDvdLpcmSampleRates);
    if (!quantisation || format.bits_per_sample == 20 || !frequency) return std::nullopt;
    if (format.channels < 1 || format.channels > kMaxChannels) return std::nullopt;
    // For example, 24 bits, 96000 Hz and 6 channels give 2 << 6 | 1 << 4 | 5, which is 0x95.
    return *quantisation << 6 | *frequency << 4 | (format.channels - 1);
}

std::optional<size_t> dvd_lpcm_first_frame_offset(ByteSpan header) {
    constexpr size_t kFields = 4;  // sub_stream_id, number_of_frame_headers, first_access_unit_pointer
    if (header.size() < kFields) return std::nullopt;
    const uint8_t frame_headers = header[1];
    const uint16_t pointer = load_be<uint16_t>(&header[2]);
    // A pointer below the bias would wrap around in the unsigned subtraction. A pointer of 4 gives
    // offset 0, a frame that begins with the first sample byte.
    if (frame_headers == 0 || pointer < kDvdLpcmPointerBias) return std::nullopt;
    return pointer - kDvdLpcmPointerBias;
}

size_t dvd_lpcm_block_size(const LpcmFormat& format) {
    // A group may end partway through a sample frame, hence the least common multiple: 6 channels
    // at 24 bits have groups of 4 samples, so a block is 12 samples or 36 bytes, which is three
    // groups and two sample frames.
    return std::lcm(samples_per_group(format), format.channels) * format.bits_per_sample / 8;
}

std::vector<uint8_t> unpack_dvd_lpcm(ByteSpan coded, const LpcmFormat& format) {
    if (format.bits_per_sample == 16) return with_pairs_swapped(coded);
    const size_t samples = samples_per_group(format);
    const size_t group_size = samples * format.bits_per_sample / 8;
    // Each sample takes three plain bytes, at 20 bits as well. Bytes behind the last whole group
    // are dropped, here and by the loop's condition.
    std::vector<uint8_t> plain(coded.size() / group_size * samples * 3);
    uint8_t* out = plain.data();
    for (; coded.size() >= group_size; coded = coded.subspan(group_size)) {
        // The low bits start behind two high bytes for each sample of the group.
        const uint8_t* const low = &coded[2 * samples];
        for (size_t i = 0; i < samples; ++i, out += 3) {
            // At 20 bits the even sample takes the upper half of the shared byte and the odd one
            // the lower half, each moved to the top of its plain byte: 0xAB gives 0xA0, then 0xB0.
            // The mask clears the neighbour's bits.
            out[0] = format.bits_per_sample == 24 ? low[i] : low[i / 2] << 4 * (i % 2) & 0xF0;
            store_le<uint16_t>(out + 1, load_be<uint16_t>(&coded[2 * i]));
        }
    }
    return plain;
}

std::vector<uint8_t> pack_dvd_lpcm(ByteSpan plain, const LpcmFormat& format) {
    if (format.bits_per_sample == 16) return with_pairs_swapped(plain);
    const size_t samples = samples_per_group(format);
    std::vector<uint8_t> coded(plain.size());
    // Coded and plain groups are equally long at 24 bits, so one offset serves both. With 4
    // samples, a first sample of 56 34 12 puts 12 34 at bytes 0 and 1 of the group and 56 at byte
    // 8.
    for (size_t group = 0; group + 3 * samples <= plain.size(); group += 3 * samples) {
        for (size_t i = 0; i < samples; ++i) {
            store_be<uint16_t>(&coded[group + 2 * i], load_le<uint16_t>(&plain[group + 3 * i + 1]));
            coded[group + 2 * samples + i] = plain[group + 3 * i];
        }
    }
    return coded;
}

std::optional<BdavLpcmCodes> bdav_lpcm_codes(const LpcmFormat& format, uint32_t channel_mask) {
    const int assignment = bdav_channel_assignment(format, channel_mask);
    const int rate = format.sample_rate;
    const int frequency = rate == 48000 ? 1 : rate == 96000 ? 4 : rate == 192000 ? 5 : 0;
    const auto size = code_of(format.bits_per_sample, kSampleSizes);
    if (assignment == 0 || frequency == 0 || !size) return std::nullopt;
    // Sizes are coded from 1 here, unlike the DVD form's codes from 0, so 16, 20 and 24 bits
    // become 1, 2 and 3.
    return BdavLpcmCodes{assignment, frequency, *size + 1};
}

std::string lpcm_refusal(const LpcmFormat& format, uint32_t channel_mask) {
    const bool bdav = format.coding == LpcmCoding::kBdav;
    const std::string form = bdav ? "the Blu-ray form" : "the DVD form";
    // Sorts a copy, because the DVD rates are kept in the order of their codes; they read "32000,
    // 44100, 48000 and 96000".
    const auto listed = [](std::span<const int> codes) {
        std::vector<int> values(codes.begin(), codes.end());
        std::ranges::sort(values);
        std::string text;
        for (size_t i = 0; i < values.size(); ++i)
            text += (i == 0 ? "" : i + 1 == values.size() ? " and " : ", ") + std::to_string(values[i]);
        return text;
    };
    const std::span<const int> rates = bdav ? std::span<const int>(kBdavLpcmSampleRates) : kDvdLpcmSampleRates;
    if (std::ranges::find(rates, format.sample_rate) == rates.end())
        return form + " codes " + listed(rates) + " Hz, not " + std::to_string(format.sample_rate);
    // The DVD form codes 20 bits too, but plain samples can't be cut to them unchanged.
    const std::span<const int> sizes = bdav ? std::span<const int>(kSampleSizes) : kDiscLpcmSampleBits;
    if (std::ranges::find(sizes, format.bits_per_sample) == sizes.end())
        return form + " codes " + listed(sizes) + " bits a sample, not " + std::to_string(format.bits_per_sample);
    // Reached only with a rate and a size that have codes, so a failure here lies with the
    // channels, their speakers or, for seven and eight Blu-ray channels, their pairing with 192000
    // Hz. That is why the message names all three.
    const bool has_channels = bdav ? bdav_channel_assignment(format, channel_mask) != 0
                                   : format.channels >= 1 && format.channels <= kMaxChannels;
    if (has_channels) return {};
    std::ostringstream text;
    text << form << " has no code for " << format.channels << " channels";
    if (channel_mask != 0) text << " (speakers 0x" << std::hex << std::uppercase << channel_mask << std::dec << ')';
    text << " at " << format.sample_rate << " Hz";
    return text.str();
}

std::optional<LpcmFormat> parse_bdav_lpcm_header(ByteSpan header) {
    if (header.size() < kBdavLpcmHeaderSize) return std::nullopt;
    const size_t assignment = header[2] >> 4, frequency = header[2] & 15, size = header[3] >> 6;
    const int sample_rate = frequency == 1 ? 48000 : frequency == 4 ? 96000 : frequency == 5 ? 192000 : 0;
    // The four-bit field reaches 15 but the table ends at 11, so the bound is tested before the
    // entry is read.
    if (assignment >= kBdavChannels.size() || kBdavChannels[assignment].channels == 0) return std::nullopt;
    if (sample_rate == 0 || size == 0) return std::nullopt;
    // Bytes 0x31 0x40 at offsets 2 and 3, for example, give assignment 3, frequency 1 and size 1:
    // two channels at 48000 Hz and 16 bits.
    return LpcmFormat{.bits_per_sample = kSampleSizes[size - 1],
                      .sample_rate = sample_rate,
                      .channels = kBdavChannels[assignment].channels,
                      .coding = LpcmCoding::kBdav,
                      .channel_mask = kBdavChannels[assignment].mask};
}

size_t bdav_lpcm_frame_size(const LpcmFormat& format) {
    // An odd channel count is rounded up by one: 5 channels at 24 bits take 3 * 6 = 18 bytes, of
    // which 15 hold samples.
    return format.plain_sample_size() * (format.channels + format.channels % 2);
}

// The format needs 1 to 8 channels, since the frame size is a divisor and the order table has
// eight places.
std::vector<uint8_t> unpack_bdav_lpcm(ByteSpan coded, const LpcmFormat& format) {
    const size_t sample_size = format.plain_sample_size();
    const size_t plain_frame_size = sample_size * format.channels;
    const size_t coded_frame_size = bdav_lpcm_frame_size(format);
    const auto order = bdav_channel_order(format.channels);
    const size_t frames = coded.size() / coded_frame_size;
    std::vector<uint8_t> plain(frames * plain_frame_size);
    for (size_t frame = 0; frame < frames; ++frame) {
        // Counts only real channels, so the padding sample that ends a frame with an odd count is
        // passed over.
        for (int channel = 0; channel < format.channels; ++channel) {
            const uint8_t* const sample = &coded[frame * coded_frame_size + channel * sample_size];
            // Reversing a whole sample changes its byte order whether it takes two bytes or three.
            std::reverse_copy(sample, sample + sample_size,
                              &plain[frame * plain_frame_size + order[channel] * sample_size]);
        }
    }
    return plain;
}

std::vector<uint8_t> pack_bdav_lpcm(ByteSpan plain, const LpcmFormat& format) {
    const size_t sample_size = format.plain_sample_size();
    const size_t plain_frame_size = sample_size * format.channels;
    const size_t coded_frame_size = sample_size * (format.channels + format.channels % 2);
    const auto order = bdav_channel_order(format.channels);
    const size_t frames = plain.size() / plain_frame_size;
    // The vector starts out as zeros, and the loop below never writes the extra channel of an odd
    // count, so the padding is silence.
    std::vector<uint8_t> coded(frames * coded_frame_size);
    for (size_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < format.channels; ++channel) {
            const uint8_t* const sample = &plain[frame * plain_frame_size + order[channel] * sample_size];
            std::reverse_copy(sample, sample + sample_size, &coded[frame * coded_frame_size + channel * sample_size]);
        }
    }
    return coded;
}

}  // namespace kvx::systems
