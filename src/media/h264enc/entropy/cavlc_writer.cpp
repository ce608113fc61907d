/*
 * Turns the syntax elements that MacroblockLayer picks into variable-length codes, and carries
 * what the next macroblock's codes depend on. CavlcWriter::write_to() is a template on the sink,
 * so count() runs the same path into a bit counter that write() runs into the slice. It emits the
 * pending skip run, then a CavlcElements turns each element into bits and gathers the coefficient
 * counts of the macroblock. write() alone commits state: the counts by column, the skip run and
 * the previous quantiser. Macroblocks must therefore be written in coding order, with finish()
 * last.
 */
#include "media/h264enc/entropy/cavlc_writer.h"

#include "media/h264/cavlc_tables.h"
#include "media/h264enc/entropy/header_writer.h"

namespace kvx::h264::enc {
namespace {

// Inverts a table from code number to pattern, so that the writer can look up by pattern. The
// entries must be a permutation of 0 to Size - 1, or some patterns would keep code number 0.
template <size_t Size>
constexpr std::array<uint8_t, Size> code_numbers(const std::array<uint8_t, Size>& patterns) {
    std::array<uint8_t, Size> numbers{};
    for (size_t number = 0; number < Size; ++number) numbers[patterns[number]] = static_cast<uint8_t>(number);
    return numbers;
}

// By whether the macroblock is intra, and by coded_block_pattern.
constexpr std::array kPatternCodes = {code_numbers(kInterCodedBlockPattern), code_numbers(kIntraCodedBlockPattern)};
constexpr std::array kMonochromePatternCodes = {code_numbers(kInterCodedBlockPatternMonochrome),
                                                code_numbers(kIntraCodedBlockPatternMonochrome)};

/// level_prefix and level_suffix (9.2.2.1).
template <typename Sink>
void write_level_code(Sink& out, unsigned level_code, int suffix_length) {
    constexpr unsigned kEscapePrefix = 15;
    // Puts `prefix` zeros, a one and the suffix into a single write. Prefix 2 with the one-bit
    // suffix 1 is the value 3 in 4 bits, 0011.
    const auto write = [&](unsigned prefix, unsigned suffix, int suffix_size) {
        out.write(1u << suffix_size | suffix, static_cast<int>(prefix) + 1 + suffix_size);
    };
    // Without a suffix, codes 0 to 13 are plain unary. Prefix 14 then takes a four-bit suffix for
    // 14 to 29, and from 30 on the escape below applies.
    if (suffix_length == 0 && level_code < 14) return write(level_code, 0, 0);
    if (suffix_length == 0 && level_code < 30) return write(14, level_code - 14, 4);
    if (level_code >> suffix_length < kEscapePrefix)
        return write(level_code >> suffix_length, level_code & ((1u << suffix_length) - 1), suffix_length);

    // Each longer prefix has a suffix of one more bit, starting from twelve.
    const unsigned escape = level_code - (kEscapePrefix << std::max(suffix_length, 1)) + (1u << 12);
    // The top bit of `escape` doubles as the one that ends the prefix. For suffix_length 0,
    // level_code 30 gives 4096, which is 13 bits wide: 15 zeros, the one, and 12 suffix bits. At
    // 8192 both the prefix and the suffix grow by one.
    const int size = static_cast<int>(std::bit_width(escape));
    out.write(0, size + 2);
    out.write(escape, size);
}

/// residual_block_cavlc() (7.3.5.3.2). Returns TotalCoeff.
template <typename Sink>
int write_block(Sink& out, const ScannedBlock& block, int nc) {
    const auto write = [&](CavlcCode code) { out.write(code.bits, code.length); };

    // From the highest frequency down.
    std::array<int, 16> indices;
    int total = 0;
    // Each round takes the highest set bit and clears it, so indices[0] is the last significant
    // coefficient in scan order.
    for (auto rest = static_cast<unsigned>(block.significant); rest != 0; rest ^= 1u << indices[total++])
        indices[total] = static_cast<int>(std::bit_width(rest)) - 1;
    int trailing_ones = 0;
    unsigned signs = 0;
    // At most three levels of magnitude 1 count as trailing ones, and the first larger level ends
    // them. Only their signs are sent, the highest frequency first.
    while (trailing_ones < std::min(total, 3) && std::abs(block.level(indices[trailing_ones])) == 1)
        signs = signs << 1 | (block.level(indices[trailing_ones++]) < 0);

    const CavlcCode token = kCoeffToken[coeff_token_column(nc)][total][trailing_ones];
    out.write(token.bits << trailing_ones | signs, token.length + trailing_ones);
    if (total == 0) return 0;

    int suffix_length = total > 10 && trailing_ones < 3 ? 1 : 0;
    for (int i = trailing_ones; i < total; ++i) {
        const int level = block.level(indices[i]);
        // With fewer than three trailing ones, the next level can't be 1 or -1, or it would have
        // been one of them. Codes then start at magnitude 2: a level of -3 becomes 2 * (3 - 2) + 1
        // = 3.
        const int least_magnitude = i == trailing_ones && trailing_ones < 3 ? 2 : 1;
        write_level_code(out, 2 * (std::abs(level) - least_magnitude) + (level < 0), suffix_length);
        suffix_length = std::max(suffix_length, 1);
        // Large levels lengthen the suffix for those after them, up to 6 bits. A first level of 4
        // takes it from 0 to 2 at once, as the line above has already raised it to 1.
        if (std::abs(level) > 3 << (suffix_length - 1) && suffix_length < 6) ++suffix_length;
    }

    // A full block has no zeros to place, so neither total_zeros nor runs follow.
    if (total == block.size) return total;
    int zeros_left = indices[0] + 1 - total;
    write(block.size == 4   ? kTotalZerosChromaDc420[total - 1][zeros_left]
          : block.size == 8 ? kTotalZerosChromaDc422[total - 1][zeros_left]
                            : kTotalZeros4x4[total - 1][zeros_left]);
    // The run below the lowest coefficient is what remains, and isn't sent. Coefficients at 5, 2
    // and 0 give three zeros in total, then runs of 2 and 1.
    for (int i = 0; i < total - 1 && zeros_left > 0; ++i) {
        const int run = indices[i] - indices[i + 1] - 1;
        write(kRunBefore[std::min(zeros_left, 7) - 1][run]);
        zeros_left -= run;
    }
    return total;
}

template <typename Sink>
class CavlcElements {
public:
    // Lets MacroblockLayer choose kMbTypeP8x8Ref0, which implies the references, so that it leaves
    // out every ref_idx.
    static constexpr bool kHasP8x8Ref0 = true;

    // Macroblocks are coded row by row, so the entry of this column still holds the macroblock
    // above while the one before it already holds the left neighbour. A null pointer marks a
    // neighbour that is not available.
    CavlcElements(Sink& sink, const SliceSyntax& slice, const PlacedMacroblock& placed,
                  std::span<const CoefficientCounts> latest_counts)
        : out_(sink),
          slice_(slice),
          mb_(placed.mb),
          left_(placed.neighbours.left ? &latest_counts[placed.column - 1] : nullptr),
          above_(placed.neighbours.above ? &latest_counts[placed.column] : nullptr) {}

    const CoefficientCounts& counts() const { return counts_; }

    void intra_mb_type(int type) {
        const int inter_types = slice_.type == SliceType::kP   ? kMbTypeP8x8Ref0 + 1
                                : slice_.type == SliceType::kB ? kMbTypeB8x8 + 1
                                                               : 0;
        out_.write_ue(inter_types + type);
    }
    void inter_mb_type(int type) { out_.write_ue(type); }
    void sub_mb_type(int type) { out_.write_ue(type); }
    void transform_size_8x8_flag() { out_.write_flag(mb_.transform_8x8); }
    void intra_chroma_pred_mode() { out_.write_ue(mb_.intra_chroma_mode); }
    void mb_qp_delta(int delta) { out_.write_se(delta); }

    void intra_pred_mode(int remainder) {
        if (remainder == kPredictedIntraMode)
            out_.write_flag(true);
        else
            out_.write(remainder, 1 + 3);
    }

    void ref_idx(int list, const Partition& part) {
        const int reference = mb_.motion.reference(list, part);
        // With two references to choose from, the index is a single inverted bit. MacroblockLayer
        // doesn't call this for a list of one.
        if (slice_.list_sizes[list] == 2)
            out_.write_flag(reference == 0);
        else
            out_.write_ue(reference);
    }

    void mvd(int, const Partition&, MotionVector difference) {
        out_.write_se(difference.x);
        out_.write_se(difference.y);
    }

    void coded_block_pattern() {
        const int pattern = mb_.coded_block_pattern();
        out_.write_ue(slice_.format.has_chroma() ? kPatternCodes[mb_.is_intra()][pattern]
                                                 : kMonochromePatternCodes[mb_.is_intra()][pattern]);
    }

    // Uses the context of block 0 but stores no count: counts_ takes only those of the 4x4 blocks
    // coded later.
    void luma_dc(const ScannedBlock& block) { write_block(out_, block, predicted_count(0, 0, 0)); }
    void luma_block(const ScannedBlock& block, int index) {
        const Partition place = block_at_index(index);
        counted_block(block, 0, place.x, place.y);
    }
    // Chroma DC has code tables of its own, chosen by an nC of -1 for 4 coefficients and -2 for 8.
    void chroma_dc(const ScannedBlock& block, int) { write_block(out_, block, -block.size / 4); }
    void chroma_block(const ScannedBlock& block, int plane, int x, int y) { counted_block(block, 1 + plane, x, y); }

    /// The levels of an 8x8 block are dealt out in turn to its four 4x4 blocks.
    void luma_block_8x8(const ScannedBlock& block, int quadrant) {
        for (int i = 0; i < 4; ++i) {
            std::array<uint8_t, 16> scan;
            // Block i takes every fourth scan position from i on, so block 1 gets 1, 5, 9 and so
            // on to 61. The levels stay in place; only the scan differs.
            for (int k = 0; k < 16; ++k) scan[k] = block.scan[4 * k + i];
            luma_block(ScannedBlock::of(block.levels, scan), 4 * quadrant + i);
        }
    }

    void pcm_macroblock(const Residual& residual) {
        const PictureFormat& format = slice_.format;
        intra_mb_type(kMbTypeIPcm);
        out_.align();
        // Both chroma planes are 8 samples wide: 384 samples in all for 4:2:0 and 512 for 4:2:2.
        const int samples = 256 + (format.has_chroma() ? 2 * 8 * format.mb_height_chroma() : 0);
        for (int i = 0; i < samples; ++i)
            out_.write(residual.pcm_samples[i], i < 256 ? format.bit_depth_luma : format.bit_depth_chroma);
        // Later blocks are to see a PCM neighbour as having every coefficient, though no block was
        // coded.
        for (auto& plane : counts_.planes) plane.fill(16);
    }

private:
    /// nC (9.2.1)
    int predicted_count(int plane, int x, int y) const {
        // The far edge of a neighbouring macroblock. Chroma is two blocks wide, and its last row
        // is 1 for 4:2:0 and 3 for 4:2:2.
        const int last_x = plane == 0 ? 3 : 1;
        const int last_y = plane == 0 ? 3 : slice_.format.mb_height_chroma() / 4 - 1;
        const CoefficientCounts* left = x > 0 ? &counts_ : left_;
        const CoefficientCounts* above = y > 0 ? &counts_ : above_;
        const int a = left ? left->planes[plane][4 * y + (x > 0 ? x - 1 : last_x)] : 0;
        const int b = above ? above->planes[plane][4 * (y > 0 ? y - 1 : last_y) + x] : 0;
        // Two neighbours are averaged, rounding up: 3 and 4 give 4. If one is missing its count is
        // 0, so the sum is the other's count, or 0 when there is neither.
        return left && above ? (a + b + 1) >> 1 : a + b;
    }

    void counted_block(const ScannedBlock& block, int plane, int x, int y) {
        // Stored at once, as the next blocks of this macroblock predict from it. Blocks that are
        // never coded keep the initial 0.
        counts_.planes[plane][4 * y + x] = static_cast<uint8_t>(write_block(out_, block, predicted_count(plane, x, y)));
    }

    Sink& out_;
    const SliceSyntax& slice_;
    const Macroblock& mb_;
    const CoefficientCounts* left_;
    const CoefficientCounts* above_;
    CoefficientCounts counts_;
};

}  // namespace

CavlcWriter::CavlcWriter(const SliceSyntax& slice, int slice_qp, BitWriter& bits)
    : slice_(slice), bits_(bits), qp_(slice_qp), latest_counts_(slice.format.mb_cols) {}

template <typename Sink>
CoefficientCounts CavlcWriter::write_to(Sink& sink, const PlacedMacroblock& placed) const {
    // A skipped macroblock adds no bits of its own. It shows up in the run before the next coded
    // one, or in finish(), and its neighbours see counts of 0.
    if (placed.mb.type == MacroblockType::kSkip) return {};
    // Each coded macroblock of a P or B slice is preceded by the run, even when that is 0.
    if (slice_.type != SliceType::kI) sink.write_ue(skip_run_);
    CavlcElements elements(sink, slice_, placed, latest_counts_);
    if (placed.mb.type == MacroblockType::kPcm)
        elements.pcm_macroblock(placed.residual);
    else
        MacroblockLayer(elements, slice_, placed).write(slice_.qp_delta(placed.mb.qp, qp_));
    return elements.counts();
}

// Nothing is committed here, so several candidates can be counted against the same state.
int CavlcWriter::count(const PlacedMacroblock& placed) const {
    BitCounter counter;
    write_to(counter, placed);
    return static_cast<int>(counter.position());
}

int CavlcWriter::write(const PlacedMacroblock& placed) {
    // write_to() reads the old counts, skip run and quantiser, so all three are updated only after
    // it returns.
    latest_counts_[placed.column] = write_to(bits_, placed);
    skip_run_ = placed.mb.type == MacroblockType::kSkip ? skip_run_ + 1 : 0;
    // Without a residual no mb_qp_delta was sent, so a decoder keeps the old quantiser, and the
    // next delta must start from that.
    if (placed.mb.has_residual()) qp_ = placed.mb.qp;
    return qp_;
}

void CavlcWriter::finish() {
    // Skipped macroblocks at the end of the slice have no coded one after them to carry their run.
    if (skip_run_ > 0) bits_.write_ue(skip_run_);
    write_trailing_bits(bits_);
}

}  // namespace kvx::h264::enc
