#include "random_stream.h"

#include <random>

#include "media/mpeg2/encoder/header_writer.h"
#include "media/mpeg2/encoder/slice_writer.h"
#include "media/mpeg2/headers/start_codes.h"

namespace kvx::mpeg2 {
namespace {

using enum PictureCodingType;

constexpr int kColumns = 5;
constexpr int kRows = 8;

class Dice {
public:
    explicit Dice(unsigned seed) : random_(seed) {}
    int between(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }
    bool one_in(int count) { return between(1, count) == 1; }

private:
    std::minstd_rand random_;
};

class RandomSlice {
public:
    RandomSlice(Dice& dice, BitWriter& bits, const SliceSyntax& syntax, const PictureHeader& header, int row)
        : dice_(dice),
          bits_(bits),
          syntax_(syntax),
          header_(header),
          writer_(bits, syntax, row, scale_code_),
          is_edge_row_(row == 0 || row == (syntax.is_frame() ? kRows : kRows / 2) - 1) {}

    void write() {
        for (int column = 0, increment = 1; column < kColumns; ++column) {
            is_edge_column_ = column == 0 || column == kColumns - 1;
            // ffmpeg repeats a whole-sample vector as if it counted half samples.
            const bool can_repeat = !follows_intra_ && !header_.full_pel_vector[0] && !header_.full_pel_vector[1];
            const bool can_skip = !is_edge_column_ && (syntax_.type == kP || (syntax_.type == kB && can_repeat));
            if (can_skip && dice_.one_in(4)) {
                ++increment;
                if (syntax_.type == kP) predictors_ = {};
                writer_.reset_dc_predictors();
                continue;
            }
            writer_.write_address_increment(std::exchange(increment, 1));
            write_macroblock();
        }
    }

private:
    int random_type() {
        const int quant = dice_.one_in(3) ? kQuant : 0;
        if (syntax_.type == kI || dice_.one_in(6)) return kIntra | quant;
        const int directions = syntax_.type == kB ? kBackward * dice_.between(1, 3) : dice_.one_in(5) ? 0 : kForward;
        return directions != 0 && dice_.one_in(3) ? directions : directions | kPattern | quant;
    }

    MotionType random_motion_type() {
        if (syntax_.coding.frame_pred_frame_dct) return MotionType::kWhole;
        const bool allows_dual_prime = syntax_.type == kP && !is_edge_row_ && !is_edge_column_;
        return static_cast<MotionType>(dice_.between(0, allows_dual_prime ? 2 : 1));
    }

    void write_macroblock() {
        const int type = random_type();
        const MotionType motion_type = random_motion_type();
        writer_.write_macroblock_modes(type, motion_type, dice_.one_in(2));
        if (type & kQuant) bits_.write(scale_code_ = dice_.between(1, 10), 5);
        follows_intra_ = type & kIntra;

        if (follows_intra_ && syntax_.coding.concealment_motion_vectors) {
            write_vectors(0, MotionType::kWhole);
            bits_.write_flag(true);
        } else if (!(type & kBothDirections)) {
            predictors_ = {};
        }
        for (int s = 0; s < 2; ++s)
            if (type & direction_flag(s)) write_vectors(s, motion_type);

        for (int block = 0; follows_intra_ && block < syntax_.block_count; ++block) {
            std::array<int16_t, 64> levels = random_levels(dice_.between(0, 5));
            levels[0] = static_cast<int16_t>(dice_.between(0, 255 << syntax_.coding.intra_dc_precision));
            writer_.write_intra_block(levels.data(), component_of_block(block));
        }
        if (!follows_intra_) writer_.reset_dc_predictors();
        if (!(type & kPattern)) return;
        const unsigned pattern = dice_.between(1, (1 << syntax_.block_count) - 1);
        writer_.write_coded_block_pattern(pattern);
        for (int n = std::popcount(pattern); n > 0; --n)
            writer_.write_non_intra_block(random_levels(dice_.between(1, 5)).data());
    }

    /// They are short, and at the picture's edges they run along them, so none leaves the picture.
    void write_vectors(int s, MotionType type) {
        const bool dual_prime = type == MotionType::kDualPrime, split = type == MotionType::kSplit;
        const int field_shift = syntax_.is_frame() && type != MotionType::kWhole;
        for (int r = 0; r <= split; ++r) {
            if (split || (!syntax_.is_frame() && !dual_prime)) bits_.write_flag(dice_.one_in(2));
            const MotionVector vector{is_edge_column_ ? 0 : dice_.between(-15, 15) / (1 + dual_prime),
                                      is_edge_row_ ? 0 : dice_.between(-7, 7)};
            writer_.write_motion_delta(vector.x - predictors_[r][s].x, f_code(s, 0));
            if (dual_prime) write_dmvector();
            writer_.write_motion_delta(vector.y - (predictors_[r][s].y >> field_shift), f_code(s, 1));
            if (dual_prime) write_dmvector();
            predictors_[r][s] = {vector.x, vector.y << field_shift};
        }
        if (!split) predictors_[1][s] = predictors_[0][s];
    }

    int f_code(int s, int t) const { return syntax_.mpeg1 ? header_.f_code[s] : syntax_.coding.f_code[s][t]; }

    void write_dmvector() {
        const bool nonzero = !dice_.one_in(3);
        bits_.write_flag(nonzero);
        if (nonzero) bits_.write_flag(dice_.one_in(2));
    }

    /// At the finest scale one level is large enough for the longest escapes.
    std::array<int16_t, 64> random_levels(int count) {
        std::array<int16_t, 64> levels{};
        for (int n = 0; n < count; ++n) {
            const int magnitude = dice_.between(1, n == 0 && scale_code_ == 1 ? 160 : 3);
            levels[dice_.one_in(3) ? 0 : dice_.between(1, 63)] =
                static_cast<int16_t>(dice_.one_in(2) ? magnitude : -magnitude);
        }
        return levels;
    }

    Dice& dice_;
    BitWriter& bits_;
    const SliceSyntax& syntax_;
    const PictureHeader& header_;
    int scale_code_ = 4;
    SliceWriter writer_;
    const bool is_edge_row_;
    bool is_edge_column_ = true;
    bool follows_intra_ = false;
    PerVector<MotionVector> predictors_{};
};

void write_random_matrices(Dice& dice, BitWriter& bits, bool has_chroma_matrices) {
    write_start_code(bits, start_code::kExtension);
    bits.write(static_cast<uint32_t>(ExtensionId::kQuantMatrix), 4);
    for (int index = 0; index < 4; ++index) {
        CodedQuantiserMatrix matrix{8};
        for (uint8_t& weight : std::span(matrix).subspan(1)) weight = static_cast<uint8_t>(dice.between(8, 24));
        const bool loaded = dice.one_in(3) && (index < 2 || has_chroma_matrices);
        write_quantiser_matrix(bits, loaded ? std::optional(matrix) : std::nullopt);
    }
}

void write_random_picture(Dice& dice, BitWriter& bits, SliceSyntax syntax, int temporal_reference) {
    PictureHeader header{
        .temporal_reference = temporal_reference, .picture_coding_type = syntax.type, .f_code = {7, 7}};
    PictureCodingExtension& coding = syntax.coding;
    if (syntax.mpeg1) {
        header.full_pel_vector = {dice.one_in(2), dice.one_in(2)};
        header.f_code = {dice.between(1, 3), dice.between(1, 3)};
    } else {
        for (auto& f_codes : coding.f_code) f_codes = {dice.between(1, 3), dice.between(1, 3)};
        coding.intra_dc_precision = dice.between(0, 3);
        coding.progressive_frame = coding.chroma_420_type = false;
        coding.top_field_first = syntax.is_frame() && dice.one_in(2);
        coding.frame_pred_frame_dct = syntax.is_frame() && dice.one_in(4);
        for (bool* flag : {&coding.concealment_motion_vectors, &coding.q_scale_type, &coding.intra_vlc_format,
                           &coding.alternate_scan})
            *flag = dice.one_in(2);
    }
    write_picture_header(bits, header);
    if (!syntax.mpeg1) {
        write_picture_coding_extension(bits, coding);
        if (dice.one_in(2)) write_random_matrices(dice, bits, syntax.block_count > 6);
    }
    for (int row = 0; row < (syntax.is_frame() ? kRows : kRows / 2); ++row)
        RandomSlice(dice, bits, syntax, header, row).write();
}

}  // namespace

support::Bytes random_stream(unsigned seed, std::optional<ChromaFormat> chroma_format) {
    using enum PictureStructure;
    constexpr std::pair<PictureCodingType, int> kFrames[] = {{kI, 0}, {kP, 1}, {kP, 2}, {kP, 5}, {kB, 3},
                                                             {kB, 4}, {kP, 6}, {kI, 2}, {kB, 0}, {kB, 1},
                                                             {kP, 3}, {kP, 4}, {kP, 5}};
    Sequence sequence{{}, std::nullopt};
    sequence.header.horizontal_size_value = 16 * kColumns;
    sequence.header.vertical_size_value = 16 * kRows;
    sequence.header.aspect_ratio_information = 1;
    sequence.header.frame_rate_code = 3;
    sequence.header.bit_rate_value = 10000;
    if (chroma_format)
        sequence.extension = {
            .profile_and_level_indication = 0x14, .progressive_sequence = false, .chroma_format = *chroma_format};

    Dice dice(seed);
    BitWriter bits;
    for (const auto& [type, temporal_reference] : kFrames) {
        const bool is_first = bits.position() == 0;
        if (type == kI) {
            write_sequence_header(bits, sequence);
            write_group_header(bits, {.time_code = time_code_of(0, 25), .closed_gop = is_first});
        }
        SliceSyntax syntax{.mpeg1 = !chroma_format,
                           .block_count = chroma_format == ChromaFormat::k422 ? 8 : 6,
                           .type = type,
                           .coding = {}};
        if (chroma_format && dice.one_in(2)) {
            const bool top_first = dice.one_in(2);
            syntax.coding.picture_structure = top_first ? kTopField : kBottomField;
            write_random_picture(dice, bits, syntax, temporal_reference);
            syntax.coding.picture_structure = top_first ? kBottomField : kTopField;
            if (type == kI && !is_first) syntax.type = kP;
        }
        write_random_picture(dice, bits, syntax, temporal_reference);
    }
    write_start_code(bits, start_code::kSequenceEnd);
    return bits.to_vector();
}

}  // namespace kvx::mpeg2
