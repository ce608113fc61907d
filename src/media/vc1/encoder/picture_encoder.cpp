#include "media/vc1/encoder/picture_encoder.h"

#include <cstdlib>

#include "media/vc1/coding/loop_filter.h"
#include "media/vc1/coding/residual.h"
#include "primitives/video/prediction/residual.h"

namespace kvx::vc1 {

PictureEncoder::PictureEncoder(const Sequence& sequence, const PictureHeader& header, const PaddedPicture& source,
                               const MotionSearch::Pictures& pictures, Frame& reconstruction, BitWriter& bits)
    : sequence_(sequence),
      header_(header),
      source_{source.plane(0), source.plane(1), source.plane(2)},
      frame_(reconstruction),
      reconstruction_(reconstruction.planes(header)),
      bits_(bits),
      grid_(sequence.mb_width(), sequence.mb_height(false)),
      vectors_(sequence, header, grid_),
      intra_(sequence, header, grid_),
      motion_(sequence, header, pictures.references),
      search_(sequence, header, motion_, pictures, source_),
      blocks_(header, bits) {}

void PictureEncoder::encode() {
    if (!header_.is_intra()) search_.estimate();
    LoopFilter loop_filter(sequence_, header_, grid_, reconstruction_, grid_.height);
    for (grid_.y = 0; grid_.y < grid_.height; ++grid_.y) {
        for (grid_.x = 0; grid_.x < grid_.width; ++grid_.x) {
            Macroblock& macroblock = grid_.current();
            macroblock.double_quantiser = static_cast<uint8_t>(header_.double_quantiser());
            std::optional<Motion> motion;
            if (header_.type == PictureType::kP) motion = choose_p_motion(macroblock);
            if (header_.type == PictureType::kB) motion = choose_b_motion(macroblock);
            motion ? code_inter(macroblock, *motion) : code_intra(macroblock);
            frame_.colocated(header_, grid_.index()) = vectors_.colocated();
        }
        loop_filter.follow(grid_.y);
    }
    frame_.set_final_lines(Frame::kAllLines);
}

std::optional<PictureEncoder::Motion> PictureEncoder::choose_p_motion(Macroblock& macroblock) {
    const EstimatedMacroblock& decision = search_.decision(grid_.index());
    if (decision.is_intra()) return std::nullopt;
    const VectorPredictor predictor = vectors_.progressive(kForward, 0);
    const Vector vector = decision.vectors[kForward];
    macroblock.vectors[kForward].fill(vector);
    Motion motion;
    motion.skip = decision.is_skipped();
    if (predictor.hybrid)
        motion.hybridpred =
            search_.vector_cost(vector - predictor.above) < search_.vector_cost(vector - predictor.left);
    motion.differentials[kForward] =
        vector - (predictor.hybrid ? predictor.choose(*motion.hybridpred) : predictor.vector);
    return motion;
}

std::optional<PictureEncoder::Motion> PictureEncoder::choose_b_motion(Macroblock& macroblock) {
    const EstimatedMacroblock& decision = search_.decision(grid_.index());
    if (decision.is_intra()) return std::nullopt;
    Motion motion;
    motion.direct = decision.is_direct();
    motion.skip = decision.is_skipped();
    macroblock.prediction = motion.direct ? kInterpolated : static_cast<Prediction>(decision.directions());
    for (const int direction : {kForward, kBackward}) {
        const bool is_sent = !motion.direct && (decision.directions() >> direction & 1);
        motion.differentials[direction] =
            is_sent ? decision.vectors[direction] - vectors_.progressive(direction, 0).vector : Vector();
        macroblock.vectors[direction].fill(decision.vectors[direction]);
    }
    return motion;
}

uint64_t PictureEncoder::quantise(int16_t* block) const {
    return kernels_.quantise(block, header_.double_quantiser(), header_.uniform ? 0 : header_.pquant);
}

void PictureEncoder::code_intra(Macroblock& macroblock) {
    macroblock.intra = kAllBlocks;
    alignas(16) int16_t levels[kBlockCount][64];
    IntraPredictor predictors[kBlockCount];
    int gain_of_ac_prediction = 0;
    for (int block = 0; block < kBlockCount; ++block) {
        int16_t* const own = levels[block];
        const Plane<const uint8_t> samples = block_samples(source_, grid_.x, grid_.y, block);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                own[8 * y + x] = static_cast<int16_t>(samples.at(x, y) - intra_.sample_offset());
        kernels_.forward_transform[k8x8](own);
        const auto dc = static_cast<int16_t>(own[0] / dc_step_size(header_.pquant));
        quantise(own);
        own[0] = dc;

        const IntraPredictor& predictor = predictors[block] = intra_.predict(block);
        intra_.remember(block, own);
        for (int i = 1, step = predictor.ac_step(); i < 8; ++i)
            gain_of_ac_prediction += std::abs(own[i * step]) - std::abs(own[i * step] - predictor.ac[i]);

        alignas(16) int16_t decoded[64];
        std::copy_n(own, 64, decoded);
        reconstruct_intra_block(kernels_, decoded, macroblock.double_quantiser, header_.uniform);
        const Plane<uint8_t> target = block_samples(reconstruction_, grid_.x, grid_.y, block);
        kernels_.put_block(decoded, intra_.sample_offset(), target.data, target.stride);
    }

    macroblock.acpred = gain_of_ac_prediction > 0;
    for (int block = 0; block < kBlockCount; ++block) {
        int16_t* const own = levels[block];
        for (int i = 1, step = predictors[block].ac_step(); macroblock.acpred && i < 8; ++i)
            own[i * step] = static_cast<int16_t>(own[i * step] - predictors[block].ac[i]);
        if (std::any_of(own + 1, own + 64, std::identity())) macroblock.coded |= block_bit(block);
    }
    write_intra_header(macroblock);
    for (int block = 0; block < kBlockCount; ++block) {
        blocks_.write_dc_differential(block, levels[block][0] - predictors[block].dc);
        if (macroblock.is_coded(block))
            blocks_.write_levels(block, true, levels[block], intra_.scan(predictors[block], macroblock.acpred));
    }
}

void PictureEncoder::write_intra_header(const Macroblock& macroblock) {
    if (header_.is_intra()) {
        int pattern = macroblock.coded;
        for (int block = 0; block < 4; ++block)
            if (intra_.predict_coded(block)) pattern ^= block_bit(block);
        bits_.write_code(intra_cbpcy_codes()[pattern]);
        return bits_.write_flag(macroblock.acpred);
    }
    bits_.write(0, header_.type == PictureType::kB ? 2 : 1);  // DIRECTMB, SKIPMB
    bits_.write_code(progressive_mvdata_codes(header_.mvtab)[kMvdataIntra + (macroblock.coded ? kMoreData : 0)]);
    bits_.write_flag(macroblock.acpred);
    if (macroblock.coded) bits_.write_code(progressive_cbpcy_codes(header_.cbptab)[macroblock.coded]);
}

void PictureEncoder::code_inter(Macroblock& macroblock, const Motion& motion) {
    motion_.predict(macroblock, grid_.x, grid_.y, reconstruction_);
    alignas(16) int16_t levels[kBlockCount][64];
    for (int block = 0; block < kBlockCount; ++block) {
        const Plane<const uint8_t> samples = block_samples(source_, grid_.x, grid_.y, block);
        const Plane<uint8_t> target = block_samples(reconstruction_, grid_.x, grid_.y, block);
        residual_kernels(8).subtract(samples.data, samples.stride, target.data, target.stride, levels[block], 8, 8);
        kernels_.forward_transform[k8x8](levels[block]);
        if (motion.skip || !quantise(levels[block])) continue;
        macroblock.coded |= block_bit(block);
        macroblock.coded_quarters[block] = kAllQuarters;

        alignas(16) int16_t residual[64];
        for (int i = 0; i < 64; ++i)
            residual[i] = dequantise(levels[block][i], macroblock.double_quantiser, header_.uniform);
        kernels_.inverse_transform[k8x8](residual);
        add_residual_8x8_u8(residual, 8, target.data, target.stride);
    }
    write_inter_header(macroblock, motion);
    for (int block = 0; block < kBlockCount; ++block)
        if (macroblock.is_coded(block))
            blocks_.write_levels(block, false, levels[block], inter_scans(sequence_, header_)[k8x8]);
}

void PictureEncoder::write_inter_header(const Macroblock& macroblock, const Motion& motion) {
    const auto [forward, backward] = motion.differentials;
    const bool is_b = header_.type == PictureType::kB, has_pattern = macroblock.coded != 0;
    const bool skipped = !has_pattern && forward == Vector() && backward == Vector();
    if (is_b) bits_.write_flag(motion.direct);
    bits_.write_flag(skipped);
    if (!motion.direct) {
        const bool interpolated = macroblock.prediction == kInterpolated;
        const bool has_second = interpolated && (has_pattern || forward != Vector());
        if (!skipped)
            write_vector(macroblock.prediction == kFromForward ? forward : backward, has_pattern || has_second);
        if (motion.hybridpred) bits_.write_flag(*motion.hybridpred);
        if (is_b) {  // BMVTYPE
            const bool from_nearer = macroblock.prediction == (header_.bfraction >= 128 ? kFromBackward : kFromForward);
            from_nearer ? bits_.write(0, 1) : bits_.write(2 + interpolated, 2);
        }
        if (has_second) write_vector(forward, has_pattern);
    }
    if (has_pattern) bits_.write_code(progressive_cbpcy_codes(header_.cbptab)[macroblock.coded]);
}

void PictureEncoder::write_vector(Vector differential, bool more) {
    constexpr int kTooLarge = 6;
    const int half = header_.half_sample(), x = differential.x >> half, y = differential.y >> half;
    const auto length = [&](int size_class) { return kMvdataClassBits[size_class] - (half && size_class == 5); };
    const auto class_of = [&](int value) {
        const int size_class = std::min(static_cast<int>(std::bit_width(std::abs(value) + 1u)) - 1, 5);
        return 2 * (std::abs(value) - kMvdataClassOffset[size_class]) >> length(size_class) ? kTooLarge : size_class;
    };
    const int class_x = class_of(x), class_y = class_of(y);
    const int index = class_x == kTooLarge ? kMvdataEscape : std::min(class_x + 6 * class_y, kMvdataEscape);
    bits_.write_code(progressive_mvdata_codes(header_.mvtab)[index + (more ? kMoreData : 0)]);
    if (index == kMvdataEscape) {
        bits_.write(x, header_.k_x() - half);
        return bits_.write(y, header_.k_y() - half);
    }
    bits_.write(2 * (std::abs(x) - kMvdataClassOffset[class_x]) + (x < 0), length(class_x));
    bits_.write(2 * (std::abs(y) - kMvdataClassOffset[class_y]) + (y < 0), length(class_y));
}

}  // namespace kvx::vc1
