// The residual of inter blocks, in one of the four transform sizes (SMPTE 421M 7.1.4).
#include <climits>
#include <cstdlib>

#include "media/vc1/coding/residual.h"
#include "media/vc1/encoder/picture_encoder.h"
#include "primitives/video/prediction/residual.h"

namespace kvx::vc1 {
namespace {

// The first figure of a name is the width: k8x4 covers 8 columns and 4 rows.
constexpr int transform_width(Transform transform) {
    return transform == k8x8 || transform == k8x4 ? 8 : 4;
}
constexpr int transform_height(Transform transform) {
    return transform == k8x8 || transform == k4x8 ? 8 : 4;
}

}  // namespace

// Works in place: `levels` comes in as the residual and leaves as quantised levels, in the same
// layout of 8 per row. The result has a bit for each part that kept a level, and is 0 where the
// whole block quantised to nothing.
int PictureEncoder::transform_residual(int16_t* levels, Transform transform, int step) const {
    const SubBlocks& parts = kSubBlocks[transform];
    for (int part = 0; part < parts.count; ++part) kernels_.forward_transform[transform](levels + parts.offsets[part]);
    const uint64_t nonzero = quantise(levels, step);
    // A mask of one row of a part, laid over `nonzero`, where bit i stands for level i. A part 4
    // wide gives 0xF; at offset 4 its row 1 is shifted by 12 and covers bits 12 to 15.
    const uint64_t row = (uint64_t{1} << transform_width(transform)) - 1;
    int pattern = 0;
    for (int part = 0; part < parts.count; ++part) {
        uint64_t area = 0;
        for (int y = 0; y < transform_height(transform); ++y) area |= row << (parts.offsets[part] + 8 * y);
        // The first part takes the highest bit: of four parts the first sets 8 and the last 1, of
        // two parts 2 and 1.
        if (nonzero & area) pattern |= 1 << (parts.count - 1 - part);
    }
    return pattern;
}

// Serves both the trials of choose_transform and the final reconstruction, so the error that
// decides is the error that stays. The levels are left as they are, since they are still to be
// written.
void PictureEncoder::decode_residual(const int16_t* levels, Transform transform, int pattern, int step,
                                     int16_t* residual) const {
    // Parts without a bit in the pattern are passed over below and callers hand in an unset array,
    // so it has to be cleared first.
    std::fill_n(residual, 64, int16_t{0});
    const SubBlocks& parts = kSubBlocks[transform];
    for (int part = 0; part < parts.count; ++part) {
        if (!parts.is_coded(pattern, part)) continue;
        for (int y = 0; y < transform_height(transform); ++y)
            for (int x = 0; x < transform_width(transform); ++x) {
                const int i = parts.offsets[part] + 8 * y + x;
                residual[i] = dequantise(levels[i], step, header_.uniform);
            }
        kernels_.inverse_transform[transform](residual + parts.offsets[part]);
    }
}

// `target` must already hold the motion-compensated prediction, because the decoded residual is
// added to it.
void PictureEncoder::reconstruct_inter_block(const int16_t* levels, Transform transform, int pattern, int step,
                                             Plane<uint8_t> target) const {
    alignas(16) int16_t residual[64];
    decode_residual(levels, transform, pattern, step, residual);
    add_residual_8x8_u8(residual, 8, target.data, target.stride);
}

/// The one with the least squared error plus bits at a price that grows with the square of the quantiser.
std::pair<Transform, int> PictureEncoder::choose_transform(const int16_t* residual, int16_t* levels, int step) const {
    // transform_residual overwrites its block, so each trial starts from a fresh copy of the
    // residual.
    const auto transform_of = [&](Transform transform, int16_t* out) {
        std::copy_n(residual, 64, out);
        return transform_residual(out, transform, step);
    };
    // Here the headers leave no choice to the macroblock: it is 8x8 without VSTRANSFORM, else the
    // transform of the picture.
    if (!sequence_.vstransform || header_.ttmbf) {
        const Transform transform = sequence_.vstransform ? header_.ttfrm : k8x8;
        return {transform, transform_of(transform, levels)};
    }
    std::pair<Transform, int> best{k8x8, 0};
    int64_t best_cost = INT64_MAX;
    for (const Transform transform : {k8x8, k8x4, k4x8, k4x4}) {
        alignas(16) int16_t candidate[64];
        const int pattern = transform_of(transform, candidate);
        alignas(16) int16_t decoded[64];
        decode_residual(candidate, transform, pattern, step, decoded);
        // A rough count: 2 bits for a coded 8x8 block, 3 for the smaller transforms, and 6 for a
        // level of 1 or 10 for a level of 5. An empty block has no bits, so its cost is its
        // squared error alone.
        int64_t cost = 0, bits = pattern ? 2 + (transform != k8x8) : 0;
        for (int i = 0; i < 64; ++i) {
            const int error = residual[i] - decoded[i];
            cost += error * error;
            if (candidate[i]) bits += 4 + 2 * std::bit_width(static_cast<unsigned>(std::abs(candidate[i])));
        }
        // With a step of 8, 30 bits weigh 30 * 64 / 6 = 320. `bits` has 64 bits, and so has the
        // product.
        cost += bits * step * step / 6;
        // A tie keeps the earlier transform, so 8x8 is preferred.
        if (cost >= best_cost) continue;
        best_cost = cost;
        best = {transform, pattern};
        std::copy_n(candidate, 64, levels);
        // Where the whole block quantises to nothing, its parts hardly pay for their bits.
        if (!pattern) break;
    }
    return best;
}

// The coded bits, transforms and patterns must be final, and the header of the macroblock already
// written.
void PictureEncoder::write_blocks(const Macroblock& macroblock, const IntraPredictor* predictors,
                                  const int16_t (*levels)[64], const uint8_t* patterns) {
    // Intra blocks have no transform type, so they count neither for the first block nor for the
    // comparison of transforms.
    const int inter_coded = macroblock.coded & ~macroblock.intra;
    int first = -1;
    bool whole_macroblock = true;
    for (int block = 0; block < kBlockCount; ++block) {
        if (!(inter_coded & block_bit(block))) continue;
        if (first < 0) first = block;
        whole_macroblock &= macroblock.transform[block] == macroblock.transform[first];
    }
    // TTMB precedes the blocks and carries the transform and pattern of the first coded inter
    // block.
    if (first >= 0 && !header_.ttmbf)
        blocks_.write_ttmb(macroblock.transform[first], patterns[first], whole_macroblock);

    const std::array<const uint8_t*, 4> scans = inter_scans(sequence_, header_);
    for (int block = 0; block < kBlockCount; ++block) {
        if (macroblock.is_intra(block)) {
            // The DC differential is sent even for an intra block whose coded bit is clear; that
            // bit speaks of the other 63 levels.
            blocks_.write_dc_differential(block, levels[block][0] - predictors[block].dc,
                                          macroblock.double_quantiser >> 1);
            if (macroblock.is_coded(block))
                blocks_.write_levels(block, true, levels[block], intra_.scan(predictors[block], macroblock.acpred));
            continue;
        }
        if (!macroblock.is_coded(block)) continue;
        const Transform transform = macroblock.transform[block];
        // The first block is marked because TTMB has already told its transform.
        blocks_.write_block_transform(block == first, whole_macroblock, transform, patterns[block]);
        const SubBlocks& parts = kSubBlocks[transform];
        for (int part = 0; part < parts.count; ++part)
            if (parts.is_coded(patterns[block], part))
                blocks_.write_levels(block, false, levels[block] + parts.offsets[part], scans[transform],
                                     parts.coefficient_count());
    }
}

}  // namespace kvx::vc1
