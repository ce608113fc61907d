#include "media/vc1/encoder/estimation/block_costs.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "media/vc1/coding/residual.h"
#include "media/vc1/syntax/scans.h"
#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/prediction/residual.h"

namespace kvx::vc1 {
namespace {

constexpr int kIntraOffset = 128;
/// ACPRED, which every intra macroblock of a P or B picture sends.
constexpr int kAcpredBits = 1;

void hadamard_rows(int (&values)[64], int step, int along) {
    for (int line = 0; line < 8; ++line) {
        int* const v = values + line * step;
        for (int half = 4; half >= 1; half >>= 1)
            for (int i = 0; i < 8; ++i)
                if (!(i & half)) {
                    const int a = v[i * along], b = v[(i + half) * along];
                    v[i * along] = a + b;
                    v[(i + half) * along] = a - b;
                }
    }
}

int64_t ssd_8x8(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step) {
    return block_metric_table<uint8_t>().of(8, 8).ssd(a, a_step, b, b_step);
}

/// As the block writer chooses among the escape modes (SMPTE 421M 7.1.4.10).
int run_level_bits(const CodingSet& set, RunLevel value, bool conservative_escape) {
    const auto [last, run, level] = value;
    const int escape = set.codes[CodingSet::kEscape].length;
    const auto length = [&](int escape_mode, RunLevel sent) {
        if (sent.run < 0 || sent.level < 1 || sent.level > set.delta_level[sent.last][sent.run]) return 0;
        return (escape_mode ? escape + escape_mode : 0) + set.codes[sent.symbol()].length + 1;
    };
    if (const int bits = length(0, value)) return bits;
    if (const int bits = length(1, {last, run, level - set.delta_level[last][run]})) return bits;
    if (level < RunLevel::kLimit)
        if (const int bits = length(2, {last, run - set.delta_run[last][level] - 1, level})) return bits;
    return escape + 2 + 1 + 6 + 1 + (conservative_escape ? 11 : 8);
}

/// Of the intra or the inter set of an index, with or without the larger escape sizes.
const RunLevelBits* level_bits_of(bool intra, int index, bool conservative_escape) {
    static const std::vector<RunLevelBits> kTables = [] {
        std::vector<RunLevelBits> tables(16);
        for (int table = 0; table < 16; ++table) {
            const CodingSet& set = table & 8 ? intra_coding_set(table & 3) : inter_coding_set(table & 3);
            for (int last = 0; last < 2; ++last)
                for (int run = 0; run < RunLevel::kLimit; ++run)
                    for (int level = 1; level < RunLevel::kLimit; ++level)
                        tables[table][last][run][level] =
                            static_cast<uint8_t>(run_level_bits(set, {last, run, level}, table & 4));
        }
        return tables;
    }();
    return &kTables[(intra ? 8 : 0) | (conservative_escape ? 4 : 0) | index];
}

}  // namespace

int hadamard_8x8(const int16_t* block, bool with_dc) {
    int values[64];
    std::copy_n(block, 64, values);
    hadamard_rows(values, 8, 1);
    hadamard_rows(values, 1, 8);
    int sum = 0;
    for (int i = with_dc ? 0 : 1; i < 64; ++i) sum += std::abs(values[i]);
    return sum;
}

int block_cost(CostMetric metric, int size, const BlockSamples& current, const BlockSamples& reference) {
    const auto& table = block_metric_table<uint8_t>();
    const uint8_t *own = current.samples[0], *other = reference.samples[0];
    const ptrdiff_t own_step = current.steps[0], other_step = reference.steps[0];
    switch (metric) {
        case CostMetric::kSad:
            if (size != 16 && size != 8 && size != 4) return kNoCost;
            return table.of(size, size).sad(own, own_step, other, other_step);
        case CostMetric::kSsd: {
            if (size != 16) return kNoCost;
            int64_t sum = table.of(16, 16).ssd(own, own_step, other, other_step);
            if (current.chroma && reference.chroma)
                for (int plane = 1; plane < 3; ++plane)
                    sum += ssd_8x8(current.samples[plane], current.steps[plane], reference.samples[plane],
                                   reference.steps[plane]);
            return static_cast<int>(std::min<int64_t>(sum, kNoCost));
        }
        case CostMetric::kSatd:
        case CostMetric::kSourceActivity:
        case CostMetric::kSourceActivityAc: {
            if (size != 16 && size != 8) return kNoCost;
            int sum = 0;
            for (int block = 0; block < (size == 16 ? 4 : 1); ++block) {
                const int x = 8 * (block & 1), y = 8 * (block >> 1);
                int16_t values[64];
                for (int row = 0; row < 8; ++row)
                    for (int column = 0; column < 8; ++column)
                        values[8 * row + column] = static_cast<int16_t>(
                            own[(y + row) * own_step + x + column] -
                            (metric == CostMetric::kSatd ? other[(y + row) * other_step + x + column] : 0));
                const bool with_dc =
                    metric == CostMetric::kSatd || size == 8 || (metric == CostMetric::kSourceActivity && block == 0);
                sum += hadamard_8x8(values, with_dc);
            }
            return sum;
        }
        default: return kNoCost;
    }
}

int predict_dc_level(int left, int above_left, int above) {
    const bool has_left = left != kNoCost, has_above = above != kNoCost;
    if (has_left && has_above) {
        const int corner = above_left == kNoCost ? 0 : above_left;
        return std::abs(corner - left) < std::abs(corner - above) ? above : left;
    }
    return has_left ? left : has_above ? above : 0;
}

RdPricer::RdPricer(const Sequence& sequence, const PictureHeader& header, double lambda, bool chroma_cost, bool trellis,
                   bool trellis_chroma)
    : kernels_(kernels()),
      header_(header),
      lambda_(lambda),
      chroma_cost_(chroma_cost),
      trellis_(trellis),
      trellis_chroma_(trellis_chroma),
      conservative_escape_(has_conservative_escape(header)),
      luma_intra_set_(intra_coding_set(coding_set_index(header.transacfrm2, header.pqindex))),
      other_set_(inter_coding_set(coding_set_index(header.transacfrm, header.pqindex))),
      luma_intra_bits_(level_bits_of(true, coding_set_index(header.transacfrm2, header.pqindex), conservative_escape_)),
      other_bits_(level_bits_of(false, coding_set_index(header.transacfrm, header.pqindex), conservative_escape_)),
      scans_(inter_scans(sequence, header)),
      inter_scan_(scans_[k8x8]),
      vector_codes_(progressive_mvdata_codes(header.mvtab)) {
    for (int position = 0; position < 64; ++position) {
        intra_positions_[kIntraNormalScan[position]] = static_cast<uint8_t>(position);
        inter_positions_[inter_scan_[position]] = static_cast<uint8_t>(position);
    }
}

int RdPricer::dc_bits(int differential, bool luma) const {
    const int magnitude = std::abs(differential), extra = dc_extra_bits(header_.pquant);
    const int code = std::min(((magnitude - 1) >> extra) + 1, kDcEscape);
    const int bits = dc_differential_codes(2 * header_.transdctab + !luma)[code].length;
    if (code == 0) return bits;
    return bits + (code == kDcEscape ? 8 + extra : extra) + 1;
}

int RdPricer::level_bits(const CodingSet& set, RunLevel value) const {
    return run_level_bits(set, value, conservative_escape_);
}

int RdPricer::block_bits(const int16_t* levels, int dc_differential, int block, bool intra) const {
    uint64_t nonzero = 0;
    for (int i = 0; i < 64; ++i) nonzero |= uint64_t{levels[i] != 0} << i;
    return block_bits(levels, nonzero, dc_differential, block, intra);
}

int RdPricer::block_bits(const int16_t* levels, uint64_t nonzero, int dc_differential, int block, bool intra) const {
    const RunLevelBits& bits_of = *(intra && block < 4 ? luma_intra_bits_ : other_bits_);
    const uint8_t* scan = intra ? kIntraNormalScan : inter_scan_;
    const uint8_t* position_of = intra ? intra_positions_.data() : inter_positions_.data();
    int bits = intra ? dc_bits(dc_differential, block < 4) : 0;
    // The coded levels in scan order; the first position of an intra block is its DC.
    uint64_t remaining = 0;
    for (; nonzero; nonzero &= nonzero - 1) remaining |= uint64_t{1} << position_of[std::countr_zero(nonzero)];
    if (intra) remaining &= ~uint64_t{1};
    for (int next = intra; remaining;) {
        const int position = std::countr_zero(remaining), level = levels[scan[position]];
        remaining &= remaining - 1;
        bits += bits_of[remaining == 0][std::min(position - next, RunLevel::kLimit - 1)]
                       [std::min(std::abs(level), RunLevel::kLimit - 1)];
        next = position + 1;
    }
    return bits;
}

RdResult RdPricer::block(int block, bool intra, const uint8_t* source, ptrdiff_t source_step, const uint8_t* prediction,
                         ptrdiff_t prediction_step, int predicted_dc, int* dc_level) {
    alignas(16) int16_t levels[64];
    const int step = header_.double_quantiser();
    if (intra) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                levels[8 * y + x] = static_cast<int16_t>(source[y * source_step + x] - kIntraOffset);
    } else {
        residual_kernels(8).subtract(source, source_step, prediction, prediction_step, levels, 8, 8);
    }
    kernels_.forward_transform[k8x8](levels);
    const int dc_step = dc_step_size(header_.pquant);
    auto dc = static_cast<int16_t>(levels[0] / dc_step);
    uint64_t nonzero;
    if (trellis_ && header_.uniform && (block < 4 || trellis_chroma_)) {
        // Rounded half away from zero.
        if (intra) dc = static_cast<int16_t>((std::abs(levels[0]) + dc_step / 2) / dc_step * (levels[0] < 0 ? -1 : 1));
        trellis_quantise(levels, block, intra);
        nonzero = 0;
        for (int i = 0; i < 64; ++i) nonzero |= uint64_t{levels[i] != 0} << i;
    } else {
        nonzero = kernels_.quantise(levels, step, header_.uniform ? 0 : header_.pquant);
    }
    if (intra) {
        levels[0] = dc;
        nonzero &= ~uint64_t{1};
        if (dc_level) *dc_level = dc;
    }

    RdResult result;
    if (nonzero) {
        result.coded = 1;
        result.cbp = block_bit(block);
        result.sub_pattern = 1 << (4 * (5 - block));
    }
    result.bits = intra || nonzero ? block_bits(levels, nonzero, dc - predicted_dc, block, intra) : 0;
    if (block < 4 || chroma_cost_) {
        alignas(16) uint8_t reconstruction[64];
        if (intra) {
            reconstruct_intra_block(kernels_, levels, step, header_.uniform);
            kernels_.put_block(levels, kIntraOffset, reconstruction, 8);
        } else {
            for (int y = 0; y < 8; ++y) std::copy_n(prediction + y * prediction_step, 8, reconstruction + 8 * y);
            if (nonzero) {
                for (int16_t& level : levels) level = dequantise(level, step, header_.uniform);
                kernels_.inverse_transform[k8x8](levels);
                add_residual_8x8_u8(levels, 8, reconstruction, 8);
            }
        }
        result.distortion = static_cast<int>(ssd_8x8(reconstruction, 8, source, source_step));
    }
    const double cost = result.bits * lambda_ + result.distortion;
    result.rd_cost = cost < 0 ? kNoCost : static_cast<int>(std::min<double>(cost, kNoCost));
    return result;
}

int64_t RdPricer::trellis_quantise(int16_t* coefficients, int block, bool intra) const {
    const CodingSet& set = intra && block < 4 ? luma_intra_set_ : other_set_;
    const uint8_t* scan = intra ? kIntraNormalScan : inter_scan_;
    const int step = header_.double_quantiser(), first = intra;
    const double weight = 16 * lambda_;
    constexpr int kStates = 65;  // Zeros since the last level, or since the start.
    constexpr double kNone = std::numeric_limits<double>::infinity();
    struct Choice {
        int8_t run = -1;  ///< The state before, for a level at this position.
        int16_t level = 0;
    };
    std::array<double, kStates> costs, next;
    costs.fill(kNone);
    costs[0] = 0;
    std::array<std::array<Choice, 64>, 64> choices{};  // By position: the best way to a level there.
    double zero_tail[65] = {};
    for (int position = 63; position >= first; --position) {
        const double v = coefficients[scan[position]];
        zero_tail[position] = zero_tail[position + 1] + 16 * v * v;
    }
    double best_end = zero_tail[first];  // Nothing coded.
    int end_position = -1;
    int16_t end_level = 0;
    int8_t end_run = 0;
    for (int position = first; position < 64; ++position) {
        const int v = coefficients[scan[position]];
        const int rounded = (std::abs(v) + step / 2) / step * (v < 0 ? -1 : 1);
        next.fill(kNone);
        const double as_zero = 16.0 * v * v;
        for (int run = 0; run + 1 < kStates; ++run)
            if (costs[run] != kNone) next[run + 1] = costs[run] + as_zero;
        for (const int level : {rounded, rounded - (rounded > 0) + (rounded < 0)}) {
            if (level == 0) continue;
            const double error = v - static_cast<double>(level) * step, distortion = 16 * error * error;
            const int magnitude = std::min(std::abs(level), RunLevel::kLimit - 1);
            for (int run = 0; run < kStates && run <= position - first; ++run) {
                if (costs[run] == kNone) continue;
                const int sent_run = std::min(run, RunLevel::kLimit - 1);
                const double more = costs[run] + distortion + weight * level_bits(set, {0, sent_run, magnitude});
                if (more < next[0]) {
                    next[0] = more;
                    choices[position][0] = {static_cast<int8_t>(run), static_cast<int16_t>(level)};
                }
                const double last = costs[run] + distortion + weight * level_bits(set, {1, sent_run, magnitude}) +
                                    zero_tail[position + 1];
                if (last < best_end) {
                    best_end = last;
                    end_position = position;
                    end_level = static_cast<int16_t>(level);
                    end_run = static_cast<int8_t>(run);
                }
            }
        }
        costs = next;
    }
    std::fill_n(coefficients, 64, int16_t{0});
    // Back from the last level: each level's run leads to the one before it.
    for (int position = end_position, run = end_run, level = end_level; position >= first;) {
        coefficients[scan[position]] = static_cast<int16_t>(level);
        const int previous = position - run - 1;
        if (previous < first) break;
        const Choice choice = choices[previous][0];
        level = choice.level;
        run = choice.run;
        position = previous;
    }
    return static_cast<int64_t>(best_end);
}

RdResult RdPricer::inter_block(int block, Transform transform, const uint8_t* source, ptrdiff_t source_step,
                               const uint8_t* prediction, ptrdiff_t prediction_step, int* pattern) const {
    alignas(16) int16_t levels[64];
    const int step = header_.double_quantiser();
    residual_kernels(8).subtract(source, source_step, prediction, prediction_step, levels, 8, 8);
    const SubBlocks& parts = kSubBlocks[transform];
    for (int part = 0; part < parts.count; ++part) kernels_.forward_transform[transform](levels + parts.offsets[part]);
    kernels_.quantise(levels, step, header_.uniform ? 0 : header_.pquant);

    RdResult result;
    int coded_parts = 0;
    const uint8_t* scan = scans_[transform];
    for (int part = 0; part < parts.count; ++part) {
        const int16_t* own = levels + parts.offsets[part];
        uint64_t remaining = 0;
        for (int position = 0; position < parts.coefficient_count(); ++position)
            remaining |= uint64_t{own[scan[position]] != 0} << position;
        coded_parts = coded_parts << 1 | (remaining != 0);
        for (int next = 0; remaining;) {
            const int position = std::countr_zero(remaining), level = own[scan[position]];
            remaining &= remaining - 1;
            result.bits += level_bits(other_set_, {remaining == 0, std::min(position - next, RunLevel::kLimit - 1),
                                                   std::min(std::abs(level), RunLevel::kLimit - 1)});
            next = position + 1;
        }
    }
    *pattern = coded_parts;
    if (coded_parts) {
        result.coded = 1;
        result.cbp = block_bit(block);
        result.sub_pattern = coded_parts << (4 * (5 - block));
    }
    alignas(16) uint8_t reconstruction[64];
    for (int y = 0; y < 8; ++y) std::copy_n(prediction + y * prediction_step, 8, reconstruction + 8 * y);
    if (coded_parts) {
        for (int16_t& level : levels) level = dequantise(level, step, header_.uniform);
        for (int part = 0; part < parts.count; ++part)
            if (parts.is_coded(coded_parts, part)) kernels_.inverse_transform[transform](levels + parts.offsets[part]);
        add_residual_8x8_u8(levels, 8, reconstruction, 8);
    }
    result.distortion = static_cast<int>(ssd_8x8(reconstruction, 8, source, source_step));
    return result;
}

int RdPricer::transform_bits(const std::array<Transform, kBlockCount>& transforms,
                             const std::array<int, kBlockCount>& patterns, int cbp) const {
    const bool whole = std::ranges::all_of(transforms, [&](Transform t) { return t == transforms[0]; });
    const int tables = transform_table_index(header_.pquant);
    // The pattern of two halves inside TTMB or TTBLK, or after them in one bit or two (SMPTE 421M 7.1.4.7).
    const auto halves_bits = [](int pattern) { return pattern == 3 ? 1 : 2; };
    int bits = 0;
    bool is_first = true;
    for (int block = 0; block < kBlockCount; ++block) {
        if (!(cbp & block_bit(block))) continue;
        const Transform transform = transforms[block];
        const int pattern = patterns[block];
        const bool halves = transform == k8x4 || transform == k4x8;
        if (is_first || !whole) {
            const CodeTable& codes = is_first ? ttmb_codes(tables) : ttblk_codes(tables);
            const int symbol = transform | (is_first && whole ? kWholeMacroblock : 0);
            const int with_pattern = codes[symbol | (halves ? pattern << 2 : 0)].length;
            bits += halves && with_pattern ? with_pattern : codes[symbol].length + (halves ? halves_bits(pattern) : 0);
        } else if (halves) {
            bits += halves_bits(pattern);
        }
        if (transform == k4x4) bits += subblkpat_codes(tables)[pattern].length;
        is_first = false;
    }
    return bits;
}

namespace {

/// Block b of a macroblock's samples.
std::pair<const uint8_t*, ptrdiff_t> block_of(const BlockSamples& samples, int block) {
    if (block >= 4) return {samples.samples[block - 3], samples.steps[block - 3]};
    const ptrdiff_t step = samples.steps[0];
    return {samples.samples[0] + 8 * (block >> 1) * step + 8 * (block & 1), step};
}

}  // namespace

RdResult RdPricer::inter_macroblock(const BlockSamples& source, const BlockSamples& prediction) {
    RdResult total;
    for (int index = 0; index < (source.chroma && prediction.chroma ? kBlockCount : 4); ++index) {
        const auto [own, own_step] = block_of(source, index);
        const auto [other, other_step] = block_of(prediction, index);
        total += block(index, false, own, own_step, other, other_step, 0, nullptr);
    }
    return total;
}

RdResult RdPricer::intra_macroblock(const BlockSamples& source, const DcLevels* left, const DcLevels* above,
                                    const DcLevels* above_left, DcLevels& levels) {
    const auto level = [](const DcLevels* macroblock, int block) {
        return macroblock ? (*macroblock)[block] : kNoCost;
    };
    RdResult total;
    for (int index = 0; index < kBlockCount; ++index) {
        int a, b, c;
        switch (index) {
            case 0: a = level(left, 1), b = level(above_left, 3), c = level(above, 2); break;
            case 1: a = levels[0], b = level(above, 2), c = level(above, 3); break;
            case 2: a = level(left, 3), b = level(left, 1), c = levels[0]; break;
            case 3: a = levels[2], b = levels[0], c = levels[1]; break;
            default: a = level(left, index), b = level(above_left, index), c = level(above, index); break;
        }
        const auto [own, own_step] = block_of(source, index);
        total += block(index, true, own, own_step, nullptr, 0, predict_dc_level(a, b, c), &levels[index]);
    }
    return total;
}

int RdPricer::vector_bits(Vector differential, bool coded) const {
    if (differential == Vector() && !coded) return 0;
    const int half = header_.half_sample();
    const MvdataSymbol symbol = mvdata_symbol(differential.x, differential.y, half);
    const int code = vector_codes_[symbol.index + (coded ? kMoreData : 0)].length;
    if (symbol.index == kMvdataEscape) return code + header_.k_x() - half + header_.k_y() - half;
    return code + symbol.offset_bits(symbol.class_x) + symbol.offset_bits(symbol.class_y);
}

void RdPricer::add_header_bits(RdResult& result, int type) const {
    const int pattern = result.cbp ? progressive_cbpcy_codes(header_.cbptab)[result.cbp].length : 0;
    if (type == kHeaderIntra) {
        result.bits += progressive_mvdata_codes(header_.mvtab)[kMvdataIntra + (result.cbp ? kMoreData : 0)].length +
                       pattern + kAcpredBits;
        return;
    }
    if (!is_b() || type < 4 || type == kHeaderDirect) result.bits += pattern;
    if (!is_b()) return;
    // DIRECTMB, SKIPMB and BMVTYPE.
    static constexpr int kModeBits[9] = {0, 4, 3, 4, 4, 3, 4, 2, 2};
    result.bits += kModeBits[type];
}

}  // namespace kvx::vc1
