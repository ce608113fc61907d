#include "media/vc1/encoder/estimation/block_costs.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

#include "media/vc1/coding/residual.h"
#include "media/vc1/syntax/scans.h"
#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/prediction/residual.h"

namespace kvx::vc1 {
namespace {

constexpr int kIntraOffset = 128;

/// A field numbers four tables of MVDATA and eight of CBPCY of its own.
PictureHeader priced_as_progressive(PictureHeader header) {
    if (!header.is_field()) return header;
    header.fcm = FrameCoding::kProgressive;
    header.mvtab &= 3;
    header.cbptab &= 3;
    return header;
}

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

/// The block layer of an 8x8 block: the DC differential of an intra block, and the levels at the positions of the
/// scan in `coded`.
auto block_layer(const int16_t* levels, uint64_t coded, int dc_differential, int block, bool intra,
                 const uint8_t* scan) {
    return [=](BlockWriter<BitCounter>& writer) {
        if (intra) writer.write_dc_differential(block, dc_differential);
        writer.write_coded_levels(block, intra, levels, scan, coded);
    };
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
      header_(priced_as_progressive(header)),
      lambda_(lambda),
      chroma_cost_(chroma_cost),
      trellis_(trellis),
      trellis_chroma_(trellis_chroma),
      scans_(inter_scans(sequence, header_)),
      inter_scan_(scans_[k8x8]),
      writer_(header_, counter_) {
    if (header.is_field()) field_vectors_.emplace(header, counter_);
    for (int position = 0; position < 64; ++position) {
        intra_positions_[kIntraNormalScan[position]] = static_cast<uint8_t>(position);
        inter_positions_[inter_scan_[position]] = static_cast<uint8_t>(position);
    }
    if (!trellis_) return;
    for (int table = 0; table < 2; ++table) {
        const CodingSet& set = writer_.coding_set(table ? 4 : 0, table == 0);
        for (int last = 0; last < 2; ++last) {
            for (int run = 0; run < 64; ++run) {
                for (int level = 1; level < 64; ++level) {
                    const LevelCode code = choose_ac_escape_mode(set, {last, run, level});
                    level_lengths_[table][(last * 64 + run) * 64 + level] =
                        static_cast<uint8_t>(writer_.level_length(set, code) | (code.mode == 3 ? kSendsSizes : 0));
                }
            }
        }
    }
}

uint64_t RdPricer::coded_positions(uint64_t nonzero, bool intra) const {
    const uint8_t* position_of = intra ? intra_positions_.data() : inter_positions_.data();
    uint64_t coded = 0;
    for (; nonzero; nonzero &= nonzero - 1) coded |= uint64_t{1} << position_of[std::countr_zero(nonzero)];
    return coded;
}

int RdPricer::block_bits(const int16_t* levels, int dc_differential, int block, bool intra) const {
    uint64_t nonzero = 0;
    for (int i = 0; i < 64; ++i) nonzero |= uint64_t{levels[i] != 0} << i;
    return count(block_layer(levels, coded_positions(nonzero, intra), dc_differential, block, intra,
                             intra ? kIntraNormalScan : inter_scan_),
                 escape_sizes_sent_);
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
    if (intra || nonzero)
        count_into(result, block_layer(levels, coded_positions(nonzero, intra), dc - predicted_dc, block, intra,
                                       intra ? kIntraNormalScan : inter_scan_));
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

// Chooses the levels of a block by their price in the block layer (SMPTE 421M 8.1.3.10): each coded level is one event
// of run, level and last in the block's scan, whose code, or escape, the coding set gives; the first escape of mode 3
// also sends ESCLVLSZ and ESCRUNSZ, the escape sizes, which those after it take. A state of the search is whether the
// escape sizes have been sent (by the picture or by a level before) and where the zeros since the last level (or since
// the start) begin. With a rate weight of 0 or more no term of a cost is negative, so a path ends no lower than the
// cost of a state on it plus the least term of each position after that. A state whose bound is above the best end
// found so far is dropped, and a candidate that can't undercut what it competes with is not priced. Neither lies on
// the cheapest path, whose states and choices therefore stay as they were (the first of equal ends included), while
// every other cost can only rise.
int64_t RdPricer::trellis_quantise(int16_t* coefficients, int block, bool intra) const {
    const uint8_t* scan = intra ? kIntraNormalScan : inter_scan_;
    const int step = header_.double_quantiser(), first = intra;
    const CodingSet& set = writer_.coding_set(block, intra);
    const uint8_t* lengths = level_lengths_[intra && block < 4 ? 0 : 1].data();
    const int escape_sizes = writer_.escape_sizes_length();
    const double weight = 16 * lambda_;
    constexpr double kNone = std::numeric_limits<double>::infinity();
    const bool prunes = weight >= 0;
    // The float sums of up to 200 terms lie within a relative 2^-45 of the exact ones.
    constexpr double kMargin = 1 - 1e-12;
    struct Choice {
        int8_t run;  ///< The state before, for a level at this position.
        int8_t sent;
        int16_t level;
    };

    // The candidates of each position, the nearest level first, with their squared errors; the least term of the
    // positions from each one on; and the error of the zeros from each one on. An intra block's DC is coded apart, as
    // DCDIFF (7.1.4), so its search starts at the first AC position.
    std::array<std::array<int, 2>, 64> levels;
    std::array<std::array<double, 2>, 64> errors;
    std::array<double, 65> least_after, zero_tail;
    least_after[64] = zero_tail[64] = 0;
    int last_candidate = -1;  // Past it every level rounds to 0, and nothing changes but the costs of the states.
    for (int position = 63; position >= first; --position) {
        const int v = coefficients[scan[position]];
        const double as_zero = 16.0 * v * v;
        zero_tail[position] = zero_tail[position + 1] + as_zero;
        double least = as_zero;
        levels[position] = {};
        if (std::abs(v) + step / 2 >= step) {
            if (last_candidate < 0) last_candidate = position;
            const int rounded = (std::abs(v) + step / 2) / step * (v < 0 ? -1 : 1);
            levels[position] = {rounded, rounded - (rounded > 0) + (rounded < 0)};
            for (int index = 0; index < 2; ++index) {
                const double error = v - static_cast<double>(levels[position][index]) * step;
                errors[position][index] = 16 * error * error;
                if (levels[position][index]) least = std::min(least, errors[position][index]);
            }
        }
        least_after[position] = least_after[position + 1] + least;
    }

    // By whether the sizes were sent and by the first position of the zeros; `live` has bit p for a state at p.
    std::array<std::array<double, 64>, 2> costs;
    std::array<uint64_t, 2> live{};
    costs[escape_sizes_sent_][first] = 0;
    live[escape_sizes_sent_] = uint64_t{1} << first;
    // By position and state after it: the best way to a level there. Only those on the way back are read.
    std::array<std::array<Choice, 2>, 64> choices;
    double best_end = zero_tail[first];  // Nothing coded.
    int end_position = -1;
    Choice end{-1, 0, 0};
    for (int position = first; position <= last_candidate; ++position) {
        const int v = coefficients[scan[position]];
        std::array<double, 2> fresh{kNone, kNone};  // A level here, by the state after it.
        for (int index = 0; index < 2; ++index) {
            const int level = levels[position][index];
            if (level == 0) continue;
            const double distortion = errors[position][index];
            const int magnitude = std::abs(level);
            // By run, shortest first.
            for (uint64_t origins = live[0] | live[1]; origins;) {
                const int origin = 63 - std::countl_zero(origins);
                origins &= ~(uint64_t{1} << origin);
                const int run = position - origin;
                std::array<double, 2> base;
                for (int sent = 0; sent < 2; ++sent)
                    base[sent] = live[sent] >> origin & 1 ? costs[sent][origin] + distortion : kNone;
                for (int last = 0; last < 2; ++last) {
                    const auto undercuts = [&](int sent) {
                        return last ? base[sent] + zero_tail[position + 1] < best_end
                                    : base[sent] < fresh[1] || (!sent && base[sent] < fresh[0]);
                    };
                    if (prunes && !undercuts(0) && !undercuts(1)) continue;
                    int without;
                    bool sends_sizes;
                    // Levels below 64 have their lengths at hand; a larger one is always an escape (8.1.3.10).
                    if (magnitude < 64) {
                        const uint8_t length = lengths[(last * 64 + run) * 64 + magnitude];
                        without = length & ~kSendsSizes;
                        sends_sizes = length & kSendsSizes;
                    } else {
                        const LevelCode code = choose_ac_escape_mode(set, {last, run, magnitude});
                        without = writer_.level_length(set, code);
                        sends_sizes = code.mode == 3;
                    }
                    for (int sent = 0; sent < 2; ++sent) {
                        if (base[sent] == kNone) continue;
                        const int after = sent || sends_sizes;
                        const int bits = sent || !sends_sizes ? without : without + escape_sizes;
                        const double cost = base[sent] + weight * bits;
                        const Choice choice{static_cast<int8_t>(run), static_cast<int8_t>(sent),
                                            static_cast<int16_t>(level)};
                        if (!last && cost < fresh[after]) {
                            fresh[after] = cost;
                            choices[position][after] = choice;
                        }
                        if (last && cost + zero_tail[position + 1] < best_end) {
                            best_end = cost + zero_tail[position + 1];
                            end_position = position;
                            end = choice;
                        }
                    }
                }
            }
        }
        const double as_zero = 16.0 * v * v;
        const auto ends_above = [&](double cost) {
            return prunes && (cost + least_after[position + 1]) * kMargin > best_end;
        };
        for (int sent = 0; sent < 2; ++sent) {
            for (uint64_t origins = live[sent]; origins; origins &= origins - 1) {
                const int origin = std::countr_zero(origins);
                costs[sent][origin] += as_zero;
                if (ends_above(costs[sent][origin])) live[sent] &= ~(uint64_t{1} << origin);
            }
            if (position < 63 && fresh[sent] != kNone && !ends_above(fresh[sent])) {
                costs[sent][position + 1] = fresh[sent];
                live[sent] |= uint64_t{1} << (position + 1);
            }
        }
    }
    std::fill_n(coefficients, 64, int16_t{0});
    // Back from the last level: each level's run and state lead to the one before it.
    for (int position = end_position; position >= first;) {
        coefficients[scan[position]] = end.level;
        const int previous = position - end.run - 1;
        if (previous < first) break;
        end = choices[previous][end.sent];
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
        bool coded = false;
        for (int position = 0; position < parts.coefficient_count(); ++position) coded |= own[scan[position]] != 0;
        coded_parts = coded_parts << 1 | coded;
    }
    count_into(result, [&](BlockWriter<BitCounter>& writer) {
        for (int part = 0; part < parts.count; ++part)
            if (parts.is_coded(coded_parts, part))
                writer.write_levels(block, false, levels + parts.offsets[part], scan, parts.coefficient_count());
    });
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

/// As the macroblock's blocks are written: TTMB before the first coded inter block, then what each block adds.
int RdPricer::transform_bits(const std::array<Transform, kBlockCount>& transforms,
                             const std::array<int, kBlockCount>& patterns, int cbp) const {
    int first = -1;
    bool whole_macroblock = true;
    for (int block = 0; block < kBlockCount; ++block) {
        if (!(cbp & block_bit(block))) continue;
        if (first < 0) first = block;
        whole_macroblock &= transforms[block] == transforms[first];
    }
    if (first < 0) return 0;
    return count(
        [&](BlockWriter<BitCounter>& writer) {
            if (!header_.ttmbf) writer.write_ttmb(transforms[first], patterns[first], whole_macroblock);
            for (int block = first; block < kBlockCount; ++block)
                if (cbp & block_bit(block))
                    writer.write_block_transform(block == first, whole_macroblock, transforms[block], patterns[block]);
        },
        true);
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

int RdPricer::vector_bits(Vector differential, bool coded, bool non_dominant) const {
    if (field_vectors_) {
        if (differential == Vector() && !non_dominant) return 0;
        counter_.clear();
        field_vectors_->write_field_vector(differential, non_dominant);
        return static_cast<int>(counter_.position());
    }
    if (differential == Vector() && !coded) return 0;
    return count([&](BlockWriter<BitCounter>& writer) { writer.write_vector(differential, coded); }, true);
}

int RdPricer::intra_vector_bits(bool coded) const {
    return count([&](BlockWriter<BitCounter>& writer) { writer.write_intra_vector(coded); }, true);
}

int RdPricer::pattern_bits(int cbp) const {
    return count([&](BlockWriter<BitCounter>& writer) { writer.write_cbpcy(cbp); }, true);
}

void RdPricer::add_header_bits(RdResult& result, EstimatedMode mode, bool hybridpred) const {
    const int cbp = result.cbp, quantiser = header_.double_quantiser();
    result.bits += count(
        [&](BlockWriter<BitCounter>& writer) {
            if (is_b()) counter_.write(0, 2);  // DIRECTMB and SKIPMB, raw bitplanes
            if (mode == EstimatedMode::kIntra) {
                writer.write_intra_vector(cbp != 0);
                if (!cbp) writer.write_mquant(quantiser);
                counter_.write_flag(false);  // ACPRED
                if (!cbp) return;
                writer.write_cbpcy(cbp);
                return writer.write_mquant(quantiser);
            }
            if (hybridpred) writer.write_hybridpred(false);
            if (is_b() && !is_direct(mode)) writer.write_bmvtype(static_cast<Prediction>(directions_of(mode)));
            // A B macroblock with the predicted vectors, or direct with an estimated cost, sends no coefficients.
            if (cbp && (!is_b() || mode <= EstimatedMode::kInterpolated || mode == EstimatedMode::kDirect)) {
                writer.write_cbpcy(cbp);
                writer.write_mquant(quantiser);
            }
        },
        true);
}

}  // namespace kvx::vc1
