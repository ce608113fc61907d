// Small streams of lossless audio made when a test runs: a configuration, frames of random residuals through every
// coding tool, and the MP4 file that carries them to the judge (ISO/IEC 14496-3, 11.4; ISO/IEC 14496-14).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>

#include "media/audio/aac/als/prediction_tables.h"
#include "media/audio/aac/headers/als_specific_config.h"
#include "primitives/bitstream/bit_writer.h"
#include "support/files.h"

namespace kvx::aac::lossless {

using support::Bytes;

// Settings that specific_config(), FrameWriter and mp4_of() all read, so one object must serve a
// whole stream or its parts will disagree. Floats also need max_order 0 and no joint stereo,
// multi-channel coding, BGMC or long-term prediction, because FrameWriter takes the residuals it
// wrote as the samples.
struct Tools {
    int channels = 2;
    int frame_length = 256;
    int frames = 3;
    // Length of the final frame, which may be shorter than frame_length.
    int last_length = 256;
    // Every how many frames a random access unit starts; 0 for none.
    int random_access = 1;
    int resolution = 16;
    int coef_table = 1;
    int max_order = 8;
    bool adapt_order = true;
    // 0 for undivided frames; otherwise bs_info takes 4 << block_switching bits.
    int block_switching = 0;
    bool bgmc_mode = false;
    bool sb_part = false;
    bool joint_stereo = false;
    bool mc_coding = false;
    bool long_term_prediction = false;
    bool msb_first = false;
    bool floating = false;    ///< then each frame's samples are its residuals: order 0, no shift
    bool compressed = false;  ///< floating-point parts through the Masked-LZ code
    bool crc_enabled = false;
    uint32_t crc = 0;
    std::vector<int> chan_pos;  ///< chan_sort, when not empty
    unsigned seed = 1;

    // Samples of one channel: 2 * 256 + 256 = 768 by default.
    int samples() const { return (frames - 1) * frame_length + last_length; }
    int sample_bytes() const { return floating ? 4 : resolution / 8; }
};

/// Writes the signed Rice code that ISO/IEC 14496-3 11.6.6.1 reads.
inline void write_rice(BitWriter& bits, int32_t value, int parameter) {
    if (parameter == 0) {
        // Folds the sign into the lowest bit and writes the result in unary: 3 becomes 6, -1
        // becomes 1, -3 becomes 5.
        const uint32_t folded = value >= 0 ? 2u * value : 2u * ~value + 1;
        for (uint32_t i = 0; i < folded; ++i) bits.write(1, 1);
        bits.write(0, 1);
        return;
    }
    // The complement gives -1 the magnitude 0, so zero has no second code. With parameter 3, 5 is
    // written as 10, 1, 01 and -5, of magnitude 4, as 10, 0, 00: quotient in unary, sign bit, then
    // the low two bits.
    const uint32_t magnitude = value >= 0 ? value : ~value;
    for (uint32_t i = 0; i < magnitude >> (parameter - 1); ++i) bits.write(1, 1);
    bits.write(0, 1);
    bits.write(value >= 0, 1);
    if (parameter > 1) bits.write(magnitude & ((1u << (parameter - 1)) - 1), parameter - 1);
}

/// ALSSpecificConfig from the identifier on.
inline Bytes specific_config(const Tools& tools) {
    BitWriter bits;
    bits.write(kAlsIdentifier, 32);
    bits.write(48000, 32);
    bits.write(tools.samples(), 32);
    bits.write(tools.channels - 1, 16);
    bits.write(0, 3);
    // Bytes a sample less one: 1 for 16 bits, 2 for 24, and 3 for the 32 bits of a float.
    bits.write(tools.floating ? 3 : tools.resolution / 8 - 1, 3);
    bits.write(tools.floating, 1);
    bits.write(tools.msb_first, 1);
    bits.write(tools.frame_length - 1, 16);
    bits.write(tools.random_access, 8);
    // Must match FrameWriter::frame(), which puts a 32-bit size before a frame that starts a
    // random access unit.
    bits.write(tools.random_access ? 1 : 0, 2);  // unit sizes in the frames
    bits.write(tools.adapt_order, 1);
    bits.write(tools.coef_table, 2);
    bits.write(tools.long_term_prediction, 1);
    bits.write(tools.max_order, 10);
    bits.write(tools.block_switching, 2);
    bits.write(tools.bgmc_mode, 1);
    bits.write(tools.sb_part, 1);
    bits.write(tools.joint_stereo, 1);
    bits.write(tools.mc_coding, 1);
    bits.write(0, 1);  // chan_config
    bits.write(!tools.chan_pos.empty(), 1);
    bits.write(tools.crc_enabled, 1);
    bits.write(0, 6);  // RLSLMS, reserved
    bits.write(0, 1);
    // An index takes as many bits as the highest channel number, but at least one: 1 bit for two
    // channels, 3 for six. channel_data() uses the same width.
    for (const int position : tools.chan_pos)
        bits.write(position, std::max<int>(1, std::bit_width(static_cast<unsigned>(tools.channels - 1))));
    bits.align();
    // The sizes of a stored file header and trailer, both absent, so no such bytes follow.
    bits.write(0, 32);
    bits.write(0, 32);
    // The value comes from the caller; nothing here computes it from the samples.
    if (tools.crc_enabled) bits.write(tools.crc, 32);
    return bits.to_vector();
}

/// An AudioSpecificConfig of object type 36 around it, with the fill bits of 1.6.2.1.
inline Bytes audio_specific_config(const Tools& tools) {
    BitWriter bits;
    // Types above 30 are written as an escape of 31 and then the type less 32 in six bits.
    bits.write(31, 5);
    bits.write(36 - 32, 6);
    bits.write(3, 4);  // 48 kHz
    bits.write(0, 4);
    // Five fill bits bring the 19 written so far to 24, so that the inner configuration starts on
    // a byte.
    bits.write(0, 5);
    bits.write_bytes(specific_config(tools));
    return bits.to_vector();
}

/// Writes the Masked-LZ code of lossless floats (ISO/IEC 14496-3 subpart 11) as a greedy dictionary coder that adds an
/// entry only when the next code follows, as the decoder does.
class MaskedLzWriter {
public:
    /// As the decoder does at a random access point.
    void reset() {
        entries_.clear();
        // Codes below 256 stand for single bytes, and new entries are numbered from 258.
        next_ = 258;
        width_ = 9;
        pending_ = -1;
    }

    // Takes the longest string the dictionary knows at each step. The bytes a, b, a, b come out as
    // a, b, 258, because entry 258 (a then b) is added when b is sent. The dictionary and the last
    // code carry over from call to call until reset(), so calls must come in stream order.
    void write(BitWriter& bits, const Bytes& bytes) {
        for (size_t i = 0; i < bytes.size();) {
            int code = bytes[i++];
            const uint8_t first = static_cast<uint8_t>(code);
            for (; i < bytes.size(); ++i) {
                // An entry is found by the code of its prefix and the byte that extends it.
                const auto entry = entries_.find({code, bytes[i]});
                if (entry == entries_.end()) break;
                code = entry->second;
            }
            emit(bits, code, first);
        }
    }

private:
    void emit(BitWriter& bits, int code, uint8_t first) {
        // The first code after a reset has no predecessor and so adds no entry. Later ones join
        // the previous code to the first byte of this one, which is the moment a decoder can do
        // the same; adding it sooner would let the writer use a code the decoder lacks.
        if (pending_ >= 0) {
            // The highest code of the current width is kept as the signal to widen: when next_
            // reaches 511, 511 goes out in 9 bits and the codes after it take 10.
            if (next_ >= (1 << width_) - 1) {
                put(bits, (1 << width_) - 1);
                ++width_;
            }
            entries_[{pending_, first}] = next_++;
        }
        put(bits, code);
        pending_ = code;
    }
    void put(BitWriter& bits, int code) {
        // Lowest bit first, unlike the rest of the stream: 258 in nine bits goes out as 0, 1, 0,
        // 0, 0, 0, 0, 0, 1.
        for (int i = 0; i < width_; ++i) bits.write(code >> i & 1, 1);
    }

    std::map<std::pair<int, uint8_t>, int> entries_;
    int next_ = 258;
    int width_ = 9;
    int pending_ = -1;
};

/// Frames of random syntax: every block a predictor with small residuals, so that the samples stay in range.
class FrameWriter {
public:
    // Keeps a reference to the settings, which must outlive the writer. The seed fixes the
    // sequence of picks, so the same settings give the same stream with the same standard library.
    explicit FrameWriter(const Tools& tools) : tools_(tools), random_(tools.seed) {}

    /// A float that a stream of floats must give, to within `tolerance`.
    struct Expected {
        double value;
        double tolerance;
    };
    /// Of each channel, in the order of the frames written.
    const std::vector<std::vector<Expected>>& expected() const { return expected_; }

    // Call with index 0, 1, 2 and so on: the random state, the Masked-LZ dictionary, the
    // multipliers and the shifts carry over between frames, and expected() grows in call order.
    Bytes frame(int index) {
        BitWriter bits;
        const int length = index + 1 == tools_.frames ? tools_.last_length : tools_.frame_length;
        const bool random_access = tools_.random_access > 0 && index % tools_.random_access == 0;
        if (random_access) bits.write(0, 32);  // the unit's size, filled in below
        if (tools_.mc_coding) {
            if (tools_.joint_stereo) {
                bits.write(0, 1);  // js_switch: the channels are coded together
                bits.align();
            }
            // With multi-channel coding the channels share one division and take turns block by
            // block, since a block may be predicted from the same block of another channel.
            const std::vector<int> lengths = block_lengths(bits, length);
            for (size_t block = 0; block < lengths.size(); ++block)
                for (int channel = 0; channel < tools_.channels; ++channel) {
                    // Just the first block of a random access frame lacks earlier samples, so it
                    // alone gets the specially coded start values.
                    block_data(bits, lengths[block], random_access && block == 0, false);
                    channel_data(bits, channel);
                }
        } else {
            for (int channel = 0; channel < tools_.channels;) {
                // Joint stereo couples neighbours; an odd last channel is coded by itself.
                const bool pair = tools_.joint_stereo && channel + 1 < tools_.channels;
                const std::vector<int> lengths = block_lengths(bits, length);
                for (size_t block = 0; block < lengths.size(); ++block) {
                    const bool difference = pair && pick(0, 2) > 0;
                    // Chooses which of the two channels the difference replaces; at most one of
                    // them is flagged.
                    const bool second = difference && pick(0, 1);
                    for (int member = 0; member < (pair ? 2 : 1); ++member) {
                        block_data(bits, lengths[block], random_access && block == 0, difference && member == second);
                        bits.align();
                    }
                }
                channel += pair ? 2 : 1;
            }
        }
        // Has to follow the blocks, which leave the integer samples in samples_ whole channel
        // after whole channel.
        if (tools_.floating) float_data(bits, random_access);
        bits.align();
        Bytes bytes = bits.to_vector();
        if (random_access) {
            const uint32_t size = static_cast<uint32_t>(bytes.size());
            // The placeholder was the first thing written, so it occupies the first four bytes and
            // can be patched in place, highest byte first: 300 becomes 0, 0, 1, 44.
            for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        }
        return bytes;
    }

private:
    // Both ends are included. Adding, removing or reordering calls changes everything that follows
    // in the stream.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    /// bs_info: a random tree of halvings, its top bit clear.
    std::vector<int> block_lengths(BitWriter& bits, int length) {
        if (tools_.block_switching == 0) return {length};
        // 8, 16 or 32 bits for settings 1, 2 and 3.
        const int width = 4 << tools_.block_switching;
        uint32_t bs_info = 0;
        std::vector<int> lengths;
        // Nodes are numbered as in a heap: the root is 1, and the halves of n are 2n and 2n + 1.
        // With 8 bits and 256 samples, splitting nodes 1 and 2 sets bits 6 and 5, or 0x60, and
        // gives blocks of 64, 64 and 128. Nothing shorter than 32 is split, so halving adds no
        // block below 16.
        const auto split = [&](auto& self, int node, int size) -> void {
            if (node < width && size >= 32 && pick(0, 2) > 0) {
                bs_info |= 1u << (width - 1 - node);
                self(self, 2 * node, size / 2);
                self(self, 2 * node + 1, size / 2);
            } else {
                lengths.push_back(size);
            }
        };
        // The tree describes a full frame even when the last one is shorter.
        split(split, 1, tools_.frame_length);
        bits.write(bs_info, width);
        std::vector<int> kept;
        // Cuts the blocks to the samples that exist: a last frame of 100 turns 64, 64, 128 into 64
        // and 36.
        for (int rest = length; const int size : lengths)
            if (rest > 0) {
                kept.push_back(std::min(size, rest));
                rest -= kept.back();
            }
        return kept;
    }

    void block_data(BitWriter& bits, int length, bool random_access, bool js_block) {
        // With multi-channel coding a constant block may be another's master: 11.6.8 takes its constant as the
        // residuals, which ffmpeg does not; those streams are left out.
        if (pick(0, 7) == 0 && !tools_.mc_coding) {  // a constant block
            bits.write(0, 1);
            bits.write(1, 1);
            bits.write(js_block, 1);
            bits.write(0, 5);
            const int largest = tools_.resolution == 8 ? 100 : 1000;
            // One constant in four is forced to 0, which for floats makes a whole block of the
            // zeros that part A replaces.
            const int value = pick(-largest, largest) * (pick(0, 3) > 0);
            bits.write(static_cast<uint32_t>(value), tools_.floating ? 24 : tools_.resolution);
            // The list is of use to float_data() alone, which also clears it.
            samples_.insert(samples_.end(), length, value);
            return;
        }
        bits.write(1, 1);
        bits.write(js_block, 1);
        int sub_blocks = 1;
        if (tools_.bgmc_mode && tools_.sb_part) {
            // Two bits choose 1, 2, 4 or 8 sub-blocks when both tools are on, one bit chooses 1 or
            // 4 when one is. A length that does not divide evenly stays whole.
            const int code = length % 8 == 0 ? pick(0, 3) : 0;
            bits.write(code, 2);
            sub_blocks = 1 << code;
        } else if (tools_.bgmc_mode || tools_.sb_part) {
            const bool four = length % 4 == 0 && pick(0, 1);
            bits.write(four, 1);
            sub_blocks = four ? 4 : 1;
        }
        const int fraction_bits = tools_.bgmc_mode ? 4 : 0;
        std::vector<int> parameters;
        for (int i = 0; i < sub_blocks; ++i) parameters.push_back(pick(2, tools_.resolution == 8 ? 3 : 6));
        // The first parameter is written in full, with a random four-bit fraction for BGMC.
        bits.write(parameters[0] << fraction_bits | pick(0, (1 << fraction_bits) - 1),
                   4 + (tools_.floating || tools_.resolution > 16) + fraction_bits);
        // The rest are sent as steps from the one before. Shifting the step keeps the first
        // fraction for them all: from 5 to 3 under BGMC is -2 << 4, or -32.
        for (int i = 1; i < sub_blocks; ++i)
            write_rice(bits, (parameters[i] - parameters[i - 1]) << fraction_bits, tools_.bgmc_mode ? 2 : 0);
        // Not for floats, whose integer samples must equal the residuals written.
        const bool shift = !tools_.floating && pick(0, 5) == 0;
        bits.write(shift, 1);
        if (shift) bits.write(pick(0, 2), 4);

        int order = tools_.max_order;
        if (tools_.adapt_order) {
            // The order field is sized by the block: 256 samples with max_order 8 give 9 choices
            // in 4 bits, while 16 samples give the minimum of 2 choices in 1 bit. The limit in
            // pick() still matters with max_order 0, where that one bit must be 0.
            const unsigned choices = std::max(2, std::min(length / 8 - 1, tools_.max_order + 1));
            order = pick(0, std::min<int>(choices - 1, tools_.max_order));
            bits.write(order, std::bit_width(choices - 1));
        }
        for (int k = 0; k < order; ++k) parcor(bits, k);
        if (tools_.long_term_prediction) {
            const bool ltp_enable = pick(0, 1);
            bits.write(ltp_enable, 1);
            if (ltp_enable) {
                write_rice(bits, pick(-2, 2), 1);
                write_rice(bits, pick(-2, 2), 2);
                // The middle gain is sent as an index, its quarter in unary and the remainder in
                // two bits: 6 goes out as 1, 0, 10.
                const int centre = pick(0, 7);
                for (int i = 0; i < centre / 4; ++i) bits.write(1, 1);
                bits.write(0, 1);
                bits.write(centre % 4, 2);
                write_rice(bits, pick(-2, 2), 2);
                write_rice(bits, pick(-2, 2), 1);
                bits.write(pick(0, 40), 8);
            }
        }
        if (random_access) {
            // The first residuals of a random access block have little or no history to be
            // predicted from and can be large, so up to three get wider parameters of their own.
            // They are not added to samples_, which is harmless at the order 0 that floats use.
            const int starts[] = {tools_.resolution - 4, std::min(parameters[0] + 3, 31),
                                  std::min(parameters[0] + 1, 31)};
            for (int i = 0; i < std::min(order, 3); ++i) write_rice(bits, pick(-300, 300), starts[i]);
        }
        if (tools_.bgmc_mode) {
            // Arbitrary bits are a valid arithmetic code; enough of them for the longest block.
            for (int i = 0; i < length * 2; ++i) bits.write(pick(0, 255), 8);
        } else {
            // These were written above with their own parameters; writing them twice would shift
            // the rest of the block.
            const int skipped = random_access ? std::min(order, 3) : 0;
            for (int i = skipped; i < length; ++i) {
                // Finds the sub-block of sample i: with 4 in 256 samples, sample 64 is the first
                // of the second.
                const int parameter = parameters[i * sub_blocks / length];
                const int limit = 1 << parameter;
                // Extra zeros give part A of the floating-point data something to replace. The
                // limit keeps the unary part of a code to two ones at most.
                const int residual = pick(0, 4) == 0 ? 0 : pick(-limit, limit);
                write_rice(bits, residual, parameter);
                samples_.push_back(residual);
            }
        }
    }

    int pick_word() {
        // The integer is below 2^24 and so exact as a float, and the scaling leaves it below 1 in
        // magnitude.
        return std::bit_cast<int32_t>(std::ldexp(static_cast<float>(pick(-1000000, 1000000)), -pick(20, 40)));
    }

    /// The floating-point data of a frame whose integer samples are in `samples_`, channel after channel.
    void float_data(BitWriter& bits, bool random_access) {
        // Collected apart because its size in bytes has to precede it in the frame.
        BitWriter data;
        // A decoder may start here, so nothing from earlier frames may be relied on.
        if (random_access) {
            multipliers_.assign(tools_.channels, 0);
            shifts_.assign(tools_.channels, 0);
            lz_.reset();
        }
        const bool use_acf = pick(0, 1);
        data.write(use_acf, 1);
        const size_t length = samples_.size() / tools_.channels;
        for (int channel = 0; channel < tools_.channels; ++channel) {
            const std::span<const int> samples = std::span(samples_).subspan(channel * length, length);
            // Without multipliers in the frame the factor is 1. With them, a channel whose flag is
            // clear keeps the one it had, as it also keeps its shift when none is sent.
            if (!use_acf) multipliers_[channel] = 0;
            if (use_acf) {
                const bool acf_flag = pick(0, 1);
                data.write(acf_flag, 1);
                if (acf_flag) data.write(multipliers_[channel] = pick(0, (1 << 23) - 1), 23);
            }
            const int highest_byte = pick(0, 3);
            const bool part_a = pick(0, 3) > 0, shift_amp = pick(0, 1);
            data.write(highest_byte, 2);
            data.write(part_a, 1);
            data.write(shift_amp, 1);
            if (shift_amp) data.write(shifts_[channel] = pick(0, 5), 8);
            const size_t zeros = std::ranges::count(samples, 0);
            std::vector<uint32_t> part_a_words;
            std::vector<uint32_t> part_b(samples.size());
            // An integer sample of 0 cannot hold a float's exponent, so part A sends the whole
            // 32-bit word for each zero. A channel without zeros has nothing to send, not even the
            // flag for compression.
            if (part_a && zeros > 0) {
                Bytes words;
                for (size_t i = 0; i < zeros; ++i) {
                    const uint32_t word = pick_word();
                    part_a_words.push_back(word);
                    for (int byte = 3; byte >= 0; --byte) words.push_back(static_cast<uint8_t>(word >> 8 * byte));
                }
                part(data, words);
            }
            if (highest_byte > 0) {
                Bytes mantissas;
                std::vector<std::pair<uint32_t, int>> plain;
                for (size_t i = 0; i < samples.size(); ++i) {
                    const int sample = samples[i];
                    if (sample == 0) continue;
                    const int exponent = std::bit_cast<uint32_t>(static_cast<float>(sample)) >> 23 & 0xFF;
                    // An integer fills the top of the 24-bit mantissa and part B supplies bits
                    // below it. Sample 5 has the biased exponent 129, so 150 - 129 = 21 bits are
                    // free; a highest_byte of 2 limits them to 16. After a multiplier the product
                    // may need any of the 23 bits.
                    const int bit_count = multipliers_[channel]
                                              ? std::min(8 * highest_byte, 23)
                                              : std::max(0, std::min(150 - exponent, 8 * highest_byte));
                    const int byte_count = multipliers_[channel] ? highest_byte : (bit_count + 7) / 8;
                    const uint32_t value = bit_count ? pick(0, (1 << bit_count) - 1) : 0;
                    plain.emplace_back(value, bit_count);
                    part_b[i] = value;
                    // The compressed form holds whole bytes with the value at their top: 21 bits
                    // in three bytes are shifted up by 3. The plain form below uses the exact
                    // widths.
                    const uint64_t aligned = uint64_t{value} << (8 * byte_count - bit_count);
                    for (int byte = byte_count - 1; byte >= 0; --byte)
                        mantissas.push_back(static_cast<uint8_t>(aligned >> 8 * byte));
                }
                data.write(tools_.compressed, 1);
                if (tools_.compressed)
                    lz_.write(data, mantissas);
                else
                    for (const auto& [value, width] : plain) data.write(value, width);
                data.align();
            }
            // Has to run after the multiplier and shift of this channel are updated and before
            // samples_ is cleared.
            expect(channel, samples, part_a_words, part_b);
        }
        samples_.clear();
        data.align();
        const Bytes bytes = data.to_vector();
        bits.write(static_cast<uint32_t>(bytes.size()), 32);
        bits.write_bytes(bytes);
    }

    /// The integer times the multiplier 1.acf, its lost mantissa bits added, then scaled by 2^shift.
    void expect(int channel, std::span<const int> samples, std::span<const uint32_t> part_a,
                std::span<const uint32_t> part_b) {
        expected_.resize(tools_.channels);
        // Counts the zeros met, since part A holds words for them alone, in order. Without part A
        // they stay 0.0, and the shift does not apply to them.
        size_t zero = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] == 0) {
                const float word = std::bit_cast<float>(zero < part_a.size() ? part_a[zero++] : 0u);
                expected_[channel].push_back({word, 0});
                continue;
            }
            double magnitude = std::abs(samples[i]) * (1 + std::ldexp(multipliers_[channel], -23));
            // Weight of the last mantissa bit at this magnitude: 2^-21 for 5. With part B of 3 and
            // a shift of 1 the result is (5 + 3 * 2^-21) * 2.
            const double unit = std::ldexp(1, std::ilogb(magnitude) - 23);
            magnitude += part_b[i] * unit;
            const double scale = std::ldexp(1, shifts_[channel]);
            // Without a multiplier the value is exact; with one the product is rounded, so two
            // units of the last bit are allowed.
            expected_[channel].push_back(
                {std::copysign(magnitude * scale, samples[i]), multipliers_[channel] ? 2 * unit * scale : 0});
        }
    }

    void part(BitWriter& data, const Bytes& words) {
        data.write(tools_.compressed, 1);
        if (tools_.compressed)
            lz_.write(data, words);
        else
            data.write_bytes(words);
    }

    /// A stable predictor: every coefficient close to 0.
    void parcor(BitWriter& bits, int k) {
        // The first two coefficients may be larger than the later ones.
        const int quantised = k < 2 ? pick(-20, 20) : pick(-6, 6);
        if (tools_.coef_table == 3) {
            // Table 3 stores the value plainly in seven bits with 64 added, so -20 is 44.
            bits.write(quantised + 64, 7);
        } else if (k < 20) {
            // The tables give an expected value and a Rice parameter for the first 20
            // coefficients; what is coded is the distance from that value. Later ones use 0 or 1
            // by turns and parameter 2.
            const auto [offset, parameter] = als::kParcorCodes[tools_.coef_table][k];
            write_rice(bits, quantised - offset, parameter);
        } else {
            write_rice(bits, quantised - (k % 2), 2);
        }
    }

    void channel_data(BitWriter& bits, int channel) {
        const int index_bits = std::max<int>(1, std::bit_width(static_cast<unsigned>(tools_.channels - 1)));
        if (channel > 0 && pick(0, 2) > 0) {
            bits.write(0, 1);
            // The master is a channel with a lower number, so references cannot form a circle.
            const int master = pick(0, channel - 1);
            bits.write(master, index_bits);
            const bool time_diff = pick(0, 1);
            bits.write(time_diff, 1);
            // Three gains, or six when a time-shifted copy of the master is used as well; the
            // shift's sign and size then follow.
            for (int tap = 0; tap < (time_diff ? 6 : 3); ++tap) write_rice(bits, pick(-3, 3), tap == 1 ? 2 : 1);
            if (time_diff) {
                bits.write(pick(0, 1), 1);
                bits.write(pick(0, 10), 5);
            }
        }
        bits.write(1, 1);  // stop
        bits.align();
    }

    // Declared first because the initialisers of multipliers_ and shifts_ below read it.
    const Tools& tools_;
    std::mt19937 random_;
    std::vector<int> samples_;  ///< of a frame of floats
    std::vector<uint32_t> multipliers_ = std::vector<uint32_t>(tools_.channels);
    std::vector<int> shifts_ = std::vector<int>(tools_.channels);
    std::vector<std::vector<Expected>> expected_;
    MaskedLzWriter lz_;
};

/// The frames of a stream.
inline std::vector<Bytes> frames_of(const Tools& tools) {
    // The writer ends with this call, so a test that needs expected() has to run a FrameWriter
    // itself.
    FrameWriter writer(tools);
    std::vector<Bytes> frames;
    for (int i = 0; i < tools.frames; ++i) frames.push_back(writer.frame(i));
    return frames;
}

/// A box of ISO/IEC 14496-12: size, type, then the body.
class Box {
public:
    // A negative second argument makes a plain box; otherwise version and flags follow the type as
    // one 32-bit word. The size stays 0 until bytes() is called.
    explicit Box(const char* type, int version_and_flags = -1) {
        u32(0);
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(type[i]));
        if (version_and_flags >= 0) u32(version_and_flags);
    }
    Box& u8(uint32_t value) { return put(value, 1); }
    Box& u16(uint32_t value) { return put(value, 2); }
    Box& u32(uint32_t value) { return put(value, 4); }
    Box& zeros(int count) {
        bytes_.insert(bytes_.end(), count, 0);
        return *this;
    }
    Box& add(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Copies the child with its size as it is now, so a child must be complete before it is added.
    Box& add(const Box& child) { return add(child.bytes()); }
    Bytes bytes() const {
        // The size goes into a copy, so the box can still grow afterwards.
        Bytes sized = bytes_;
        for (int i = 0; i < 4; ++i) sized[i] = static_cast<uint8_t>(sized.size() >> (24 - 8 * i));
        return sized;
    }

private:
    Box& put(uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(value >> 8 * i));
        return *this;
    }
    Bytes bytes_;
};

/// A descriptor of ISO/IEC 14496-1 with a one-byte length.
inline Bytes descriptor(uint8_t tag, const Bytes& body) {
    // One length byte carries seven bits, so the body must stay below 128 bytes, nested
    // descriptors included.
    Bytes bytes{tag, static_cast<uint8_t>(body.size())};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

/// An audio track of one sample per frame, or with `in_random_access_units` of one per random access unit, as
/// ISO/IEC 14496-3 11.2 has them, all in one chunk.
inline Bytes mp4_of(const Tools& tools, const Bytes& config, const std::vector<Bytes>& frames,
                    bool in_random_access_units = false) {
    constexpr uint32_t kRate = 48000;
    // Movie and track both count time in samples at kRate, so this number serves for each duration
    // below.
    const uint32_t duration = tools.samples();
    static constexpr int32_t kMatrix[] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    const auto matrix = [](Box& box) {
        for (const int32_t value : kMatrix) box.u32(value);
    };

    Bytes decoder_config{0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes specific = descriptor(5, config);
    decoder_config.insert(decoder_config.end(), specific.begin(), specific.end());
    Bytes es{0, 1, 0};
    for (const Bytes& part : {descriptor(4, decoder_config), descriptor(6, {2})})
        es.insert(es.end(), part.begin(), part.end());
    Box mp4a("mp4a");
    mp4a.zeros(6).u16(1).zeros(8).u16(tools.channels).u16(16).zeros(4).u32(kRate << 16);
    mp4a.add(Box("esds", 0).add(descriptor(3, es)));

    // Without random access frames the units cannot be told apart, so the whole stream becomes one
    // sample.
    const int per_sample = !in_random_access_units ? 1 : tools.random_access > 0 ? tools.random_access : tools.frames;
    // Rounded up for an incomplete last unit: 5 frames at 2 a sample make 3 samples.
    const uint32_t samples = static_cast<uint32_t>((tools.frames + per_sample - 1) / per_sample);
    Box stts("stts", 0), stsz("stsz", 0);
    stts.u32(samples);
    stsz.u32(0).u32(samples);
    for (int first = 0; first < tools.frames; first += per_sample) {
        const int last = std::min(first + per_sample, tools.frames) - 1;
        size_t size = 0;
        for (int i = first; i <= last; ++i) size += frames[i].size();
        // Each sample has its own entry, since the last may be shorter. Five frames of 256 ending
        // in one of 100, two a sample, last 512, 512 and 100.
        stts.u32(1).u32((last - first) * tools.frame_length +
                        (last + 1 == tools.frames ? tools.last_length : tools.frame_length));
        stsz.u32(static_cast<uint32_t>(size));
    }
    // Left without its chunk offset, which depends on the size of the finished movie box.
    Box stbl("stbl");
    stbl.add(Box("stsd", 0).u32(1).add(mp4a)).add(stts);
    stbl.add(Box("stsc", 0).u32(1).u32(1).u32(samples).u32(1)).add(stsz);

    const Bytes ftyp = Box("ftyp").u32(0x4D344120).u32(0).u32(0x69736F6D).u32(0x6D703432).bytes();
    const auto movie = [&](uint32_t chunk_offset) {
        // A copy, because movie() runs twice and each run adds its own offset table.
        Box stbl_with_offset = stbl;
        stbl_with_offset.add(Box("stco", 0).u32(1).u32(chunk_offset));
        Box minf("minf");
        minf.add(Box("smhd", 0).u32(0));
        minf.add(Box("dinf").add(Box("dref", 0).u32(1).add(Box("url ", 1)))).add(stbl_with_offset);
        Box mdia("mdia");
        mdia.add(Box("mdhd", 0).u32(0).u32(0).u32(kRate).u32(duration).u16(0x55C4).u16(0));
        mdia.add(Box("hdlr", 0).u32(0).u32(0x736F756E).zeros(12).u8(0)).add(minf);
        Box tkhd("tkhd", 7);
        tkhd.u32(0).u32(0).u32(1).u32(0).u32(duration).zeros(8).u16(0).u16(0).u16(0x100).u16(0);
        matrix(tkhd);
        tkhd.u32(0).u32(0);
        Box mvhd("mvhd", 0);
        mvhd.u32(0).u32(0).u32(kRate).u32(duration).u32(0x10000).u16(0x100).zeros(10);
        matrix(mvhd);
        mvhd.zeros(24).u32(2);
        return Box("moov").add(mvhd).add(Box("trak").add(tkhd).add(mdia)).bytes();
    };
    // The first run, with offset 0, just measures: the offset has a fixed width, so the real one
    // does not change the size. The 8 bytes are the size and type of mdat, after which the first
    // frame begins.
    const size_t header = ftyp.size() + movie(0).size() + 8;
    Box mdat("mdat");
    // Frames lie end to end in the order of the size table, from which a reader finds where each
    // sample starts in the single chunk.
    for (const Bytes& frame : frames) mdat.add(frame);
    Bytes file = ftyp;
    for (const Bytes& part : {movie(static_cast<uint32_t>(header)), mdat.bytes()})
        file.insert(file.end(), part.begin(), part.end());
    return file;
}

}  // namespace kvx::aac::lossless
