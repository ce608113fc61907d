/*
 * Turns the decisions and quantised levels of a slice's macroblocks into bits. The constructor
 * writes the slice header; after it the caller makes the calls in bitstream order, from address
 * increment and modes through vectors and block pattern to the blocks. DC levels and vectors go
 * out as differences from predictors that must change just as a decoder's do, so a reset left out
 * or made too early spoils the rest of the slice. The code tables are rearranged at compile time
 * into arrays indexed by symbol, and the scan orders into bit masks that find the nonzero levels
 * without a walk over all 64.
 */
#include "media/mpeg2/encoder/slice_writer.h"

#include <bit>
#include <cstdlib>

#include "media/mpeg2/coding/code_tables.h"
#include "media/mpeg2/coding/quantisation.h"
#include "media/mpeg2/encoder/header_writer.h"

namespace kvx::mpeg2 {
namespace {

/// The codes by symbol minus `first_symbol`.
template <size_t Size>
constexpr std::array<Codeword, Size> index_codes(std::span<const VlcCode> codes, int first_symbol = 0) {
    // Symbols without a code keep an empty word. One outside the array fails to compile, as the
    // tables are constant expressions.
    std::array<Codeword, Size> words{};
    for (const VlcCode& code : codes) words[code.symbol - first_symbol] = code;
    return words;
}

constexpr int kLargestMotionCode = 16;
constexpr auto kIncrementWords = index_codes<kMacroblockStuffing + 1>(kAddressIncrementCodes);
// In the order of the picture types, which write_macroblock_modes uses minus one as the index.
constexpr std::array kTypeWords = {index_codes<32>(kIMacroblockTypeCodes), index_codes<32>(kPMacroblockTypeCodes),
                                   index_codes<32>(kBMacroblockTypeCodes)};
constexpr auto kPatternWords = index_codes<64>(kCodedBlockPatternCodes);
constexpr auto kMotionWords = index_codes<2 * kLargestMotionCode + 1>(kMotionCodes, -kLargestMotionCode);
constexpr std::array kDcSizeWords = {index_codes<12>(kDcSizeLuminanceCodes), index_codes<12>(kDcSizeChrominanceCodes)};

/// The codes of a coefficient table by level and run, each with room for its sign bit: the code shifted left by one
/// above five bits of length, sign included. A pair that has no code has 0.
struct RunLevelWords {
    static constexpr int kLargestLevel = 40;
    static constexpr int kLengthBits = 5;

    constexpr explicit RunLevelWords(std::span<const VlcCode> codes) {
        for (const VlcCode& code : codes) {
            if (code.symbol == kEndOfBlock) end_of_block = code;
            if (code.symbol == kCoefficientEscape) escape = code;
            // For example, code 11 of 2 bits is kept as 3 << 6 | 3 = 195: the sign's place is
            // still 0, and the length counts it.
            if (code.symbol >= run_level(0, 1))
                words[level_of(code.symbol)][run_of(code.symbol)] = code.code << 1 << kLengthBits | (code.length + 1);
        }
    }

    // Magnitudes above 40 share the last row, which holds no code, so they come back as 0 and are
    // escaped.
    uint32_t of(int run, int magnitude) const { return words[std::min(magnitude, kLargestLevel + 1)][run]; }

    std::array<std::array<uint32_t, 64>, kLargestLevel + 2> words{};
    Codeword end_of_block;
    Codeword escape;
};
constexpr RunLevelWords kRunLevelWords[] = {RunLevelWords(kCoefficientCodesZero), RunLevelWords(kCoefficientCodesOne)};

/// [row][the bits of that row's columns]: the bits of their positions in a scan.
using ScanMasks = std::array<std::array<uint64_t, 256>, 8>;

// Position 2 of the zigzag is row 1, column 0, so bit 2 is set in masks[1] at each odd index.
constexpr ScanMasks masks_of(const Scan& scan) {
    ScanMasks masks{};
    for (int position = 0; position < 64; ++position)
        for (int columns = 0; columns < 256; ++columns)
            if (columns >> scan[position] % 8 & 1) masks[scan[position] / 8][columns] |= uint64_t{1} << position;
    return masks;
}
constexpr ScanMasks kScanMasks[] = {masks_of(kZigzag8x8), masks_of(kAlternateScan)};

/// Bit n is set where the nth level of the scan is not 0.
uint64_t coded_positions(const int16_t* levels, bool alternate_scan) {
    const uint64_t nonzero = nonzero_mask_8x8_s16(levels);
    uint64_t positions = 0;
    for (int row = 0; row < 8; ++row) positions |= kScanMasks[alternate_scan][row][nonzero >> 8 * row & 0xFF];
    return positions;
}

/// For a loop that keeps the writer's state out of its registers.
[[gnu::noinline]] void write_out_of_line(BitWriter& bits, uint64_t value, int count) {
    bits.write_wide(value, count);
}

}  // namespace

// With the extension, row 130 gives start code 3 (130 & 127 = 2, plus 1) and extension bits 001.
SliceWriter::SliceWriter(BitWriter& bits, const SliceSyntax& syntax, int row, int quantiser_scale_code)
    : bits_(bits), syntax_(syntax) {
    write_start_code(bits, static_cast<uint8_t>(1 + (syntax.has_row_extension ? row & 127 : row)));
    if (syntax.has_row_extension) bits.write(row >> 7, 3);
    bits.write(quantiser_scale_code, 5);
    bits.write_flag(false);  // extra_bit_slice
    reset_dc_predictors();
}

void SliceWriter::reset_dc_predictors() {
    dc_predictors_.fill(dc_reset_value(syntax_.coding.intra_dc_precision));
}

// An increment of 70 becomes two escapes of 33 and the code for 4. The increment must be at least
// 1.
void SliceWriter::write_address_increment(int increment) {
    for (; increment > kLargestIncrement; increment -= kLargestIncrement)
        bits_.write_code(kIncrementWords[kMacroblockEscape]);
    bits_.write_code(kIncrementWords[increment]);
}

void SliceWriter::write_macroblock_modes(int type, MotionType motion_type, bool field_dct) {
    bits_.write_code(kTypeWords[static_cast<int>(syntax_.type) - 1][type]);
    // A frame picture without field modes sends neither the motion type nor the DCT type; a
    // decoder then takes both as those of whole frames.
    if ((type & kBothDirections) && (syntax_.has_field_modes() || !syntax_.is_frame()))
        bits_.write(motion_type_code(motion_type, syntax_.is_frame()), 2);
    if ((type & (kIntra | kPattern)) && syntax_.has_field_modes()) bits_.write_flag(field_dct);
}

void SliceWriter::write_motion_vectors(const Motion& motion, int s) {
    const bool split = motion.type == MotionType::kSplit;
    // The predictors of a frame picture count frame rows, also those of its field vectors.
    const int shift = split && syntax_.is_frame();
    for (int r = 0; r <= split; ++r) {
        const MotionVector vector = motion.vectors[r][s];
        MotionVector& predictor = vector_predictors_[r][s];
        if (split || !syntax_.is_frame()) bits_.write_flag(motion.field_select[r][s]);
        write_motion_delta(vector.x - predictor.x, syntax_.coding.f_code[s][0]);
        // In a frame picture, a predictor of 12 frame rows is 6 for a field vector; a vector of 7
        // then sends 1 and leaves 14 as the predictor.
        write_motion_delta(vector.y - (predictor.y >> shift), syntax_.coding.f_code[s][1]);
        predictor = {vector.x, vector.y << shift};
    }
    // A single vector replaces both predictors, so that a later split macroblock starts from it in
    // both halves.
    if (!split) vector_predictors_[1][s] = vector_predictors_[0][s];
}

void SliceWriter::write_motion_delta(int delta, int f_code) {
    const int r_size = f_code - 1;
    // A decoder wraps its sum into the same range: with f_code 1, a difference of 20 is sent as
    // -12.
    delta = wrap_vector_component(delta, r_size);
    if (delta == 0) return bits_.write_code(kMotionWords[kLargestMotionCode]);
    // With f_code 3, r_size is 2: a delta of -7 gives rest 6, motion code -2 and the residual bits
    // 10.
    const int rest = std::abs(delta) - 1;
    const int motion_code = (rest >> r_size) + 1;
    const Codeword word = kMotionWords[kLargestMotionCode + (delta < 0 ? -motion_code : motion_code)];
    bits_.write(word.code << r_size | (rest & ((1 << r_size) - 1)), word.length + r_size);
}

void SliceWriter::write_coded_block_pattern(unsigned pattern) {
    const int further_blocks = syntax_.block_count - 6;
    // The table covers the first six blocks, which are the pattern's top bits. With eight blocks,
    // 10000001 sends the code for 100000 and then 01.
    bits_.write_code(kPatternWords[pattern >> further_blocks]);
    if (further_blocks > 0) bits_.write(pattern, further_blocks);
}

void SliceWriter::write_intra_block(const int16_t* levels, int component) {
    // Both values are at the coded DC precision. Cb and Cr share a size table but have a predictor
    // each.
    const int differential = levels[0] - dc_predictors_[component];
    dc_predictors_[component] = levels[0];
    const int size = static_cast<int>(std::bit_width(static_cast<unsigned>(std::abs(differential))));
    const Codeword word = kDcSizeWords[component != 0][size];
    // A negative difference is sent as its value plus 2^size - 1: 5 is 101 and -5 is 010. A
    // difference of 0 has size 0 and no further bits.
    bits_.write(word.code << size | (differential < 0 ? differential + (1 << size) - 1 : differential),
                word.length + size);

    const uint64_t positions = coded_positions(levels, syntax_.coding.alternate_scan);
    write_levels(levels, positions & ~uint64_t{1}, 0, syntax_.coding.intra_vlc_format);
}

void SliceWriter::write_non_intra_block(const int16_t* levels) {
    const uint64_t positions = coded_positions(levels, syntax_.coding.alternate_scan);
    // A first level of 1 or -1 has the short code 10 or 11, free here because a coded block can't
    // begin with its end. The caller must therefore pass a block with at least one nonzero level.
    if (std::abs(levels[0]) != 1) return write_levels(levels, positions, -1, false);
    bits_.write(0b10 | (levels[0] < 0), 2);
    write_levels(levels, positions & ~uint64_t{1}, 0, false);
}

void SliceWriter::write_levels(const int16_t* levels, uint64_t positions, int previous_position, bool table_one) {
    const RunLevelWords& words = kRunLevelWords[table_one];
    const Scan& scan = scan_of(syntax_.coding.alternate_scan);
    // The codes, of at most 17 bits with their signs, go to the writer a few at a time, up to 56 bits in one write.
    constexpr int kMostGathered = 56;
    uint64_t gathered = 0;
    int gathered_bits = 0;
    const auto flush = [&] {
        write_out_of_line(bits_, gathered, gathered_bits);
        gathered = 0;
        gathered_bits = 0;
    };
    for (; positions != 0; positions &= positions - 1) {
        const int position = std::countr_zero(positions);
        // Starting from -1 counts position 0 as a run of 0; starting from 0 leaves it out, as it
        // is already written.
        const int run = position - previous_position - 1;
        const int level = levels[scan[position]];
        previous_position = position;
        if (const uint32_t word = words.of(run, std::abs(level)); word != 0) [[likely]] {
            const int length = static_cast<int>(word & ((1u << RunLevelWords::kLengthBits) - 1));
            if (gathered_bits + length > kMostGathered) flush();
            gathered = gathered << length | word >> RunLevelWords::kLengthBits | (level < 0);
            gathered_bits += length;
        } else {
            // The escape goes straight to the writer, so the codes gathered before it must leave
            // first to keep their order.
            flush();
            bits_.write_code(words.escape);
            write_escape(run, level);
        }
    }
    if (gathered_bits + words.end_of_block.length > kMostGathered) flush();
    gathered = gathered << words.end_of_block.length | words.end_of_block.code;
    bits_.write_wide(gathered, gathered_bits + words.end_of_block.length);
}

void SliceWriter::write_escape(int run, int level) {
    bits_.write(run, 6);
    // MPEG-1 puts a byte before levels beyond 127: 200 is 00 C8 and -200 is 80 38, in hexadecimal.
    // Levels must lie within 255 there, as the slice encoder's limit_levels ensures.
    if (syntax_.mpeg1 && std::abs(level) > 127) bits_.write(level < 0 ? 0x80 : 0, 8);
    bits_.write(level, syntax_.mpeg1 ? 8 : 12);
}

}  // namespace kvx::mpeg2
