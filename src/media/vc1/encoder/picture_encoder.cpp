/*
 * Codes one picture macroblock by macroblock in raster order, writing the bits and building the
 * reconstruction together. For each macroblock encode() settles a quantiser and asks for a motion;
 * with one, code_inter predicts, codes the residual and writes, and without one code_intra does
 * so. `grid_` holds the current place, from which the helpers find samples, neighbours and flags,
 * so it must stand on the macroblock being coded. Blocks are coded before their header is written,
 * since the header tells which have coefficients. Flags that belong to bitplanes are collected on
 * the way and get their codings at the end.
 */
#include "media/vc1/encoder/picture_encoder.h"
#include "primitives/video/metrics/block_metrics.h"

#include <climits>
#include <cstdlib>

#include "media/vc1/coding/loop_filter.h"
#include "media/vc1/coding/residual.h"
#include "primitives/video/prediction/residual.h"

namespace kvx::vc1 {

// A search handed in is used as it is; otherwise one is built here and encode() runs it.
// `search_motion_` predicts for the searches from the references in `pictures`, while `motion_`
// makes the final prediction from `references`, so the two may look at different samples.
PictureEncoder::PictureEncoder(const Sequence& sequence, const PictureHeader& header,
                               const std::array<Plane<const uint8_t>, 3>& source, const PictureReferences& references,
                               const MotionSearch::Pictures& pictures, Frame& reconstruction, BitWriter& bits,
                               const EstimatorSettings& estimation, MotionSearch* estimated)
    : sequence_(sequence),
      header_(header),
      source_(source),
      frame_(reconstruction),
      reconstruction_(reconstruction.planes(header)),
      bits_(bits),
      grid_(sequence.mb_width(), sequence.mb_height(header.is_field())),
      vectors_(sequence, header, grid_),
      intra_(sequence, header, grid_),
      backward_anchor_(references.backward),
      motion_(sequence, header, references),
      search_motion_(sequence, header, pictures.references),
      search_(estimated ? *estimated
                        : own_search_.emplace(sequence, header, search_motion_, pictures, source_, estimation)),
      blocks_(header, bits),
      coded_(grid_.width * grid_.height),
      trellis_(estimation.trellis && header.uniform && !header.is_intra() && !header.is_field()) {
    using enum PictureBitplanes::Kind;
    const int count = grid_.width * grid_.height;
    // A field starts no bitplanes. The kinds started below are those that put_flag collects
    // instead of writing into the macroblock.
    if (header.is_field()) return;
    if (header.type == PictureType::kP && header.mvmode == VectorMode::kMixed) {
        bitplanes_.start({kVectorType, kSkipped}, grid_.width, count);
    } else if (header.type == PictureType::kP) {
        bitplanes_.start({kSkipped}, grid_.width, count);
    } else if (header.type == PictureType::kB) {
        bitplanes_.start({kDirect, kSkipped}, grid_.width, count);
    }
}

void PictureEncoder::encode() {
    // A search handed in comes estimated.
    if (own_search_ && !header_.is_intra() && !repeats_) own_search_->estimate();
    LoopFilter loop_filter(sequence_, header_, grid_, reconstruction_, grid_.height);
    // The members of `grid_` are the loop counters themselves, because the methods called below
    // read the current place from there.
    for (grid_.y = 0; grid_.y < grid_.height; ++grid_.y) {
        for (grid_.x = 0; grid_.x < grid_.width; ++grid_.x) {
            Macroblock& macroblock = grid_.current();
            const size_t start = bits_.position();
            vector_bits_ = flag_bits_ = 0;
            // The quantiser comes first, as the DC step and the choice of transforms depend on it.
            // code_inter may still replace it where nothing is coded.
            macroblock.double_quantiser = static_cast<uint8_t>(choose_quantiser());
            std::optional<Motion> motion;
            if (repeats_) {
                motion = repeated_motion(macroblock);
                // A repeat drops the residuals. After encode_nearly_repeat they stay allowed until
                // one macroblock has coded something.
                motion->skip = !codes_one_residual_;
            } else if (header_.type == PictureType::kP) {
                motion = header_.is_field() ? choose_field_p_motion(macroblock) : choose_p_motion(macroblock);
            } else if (header_.type == PictureType::kB) {
                motion = header_.is_field() ? choose_field_b_motion(macroblock) : choose_b_motion(macroblock);
            }
            motion ? code_inter(macroblock, *motion) : code_intra(macroblock);
            // This macroblock used up the one residual, so the rest of a near repeat is skipped.
            if (macroblock.coded) codes_one_residual_ = false;
            // Stored after coding, when the vectors are final. has_moving_macroblocks reads them
            // back from the frame.
            frame_.colocated(header_, grid_.index()) = vectors_.colocated();
            // Flags held for bitplanes are not in the stream yet, so they are added at one bit
            // each.
            coded_[grid_.index()] = {static_cast<int>(bits_.position() - start) + flag_bits_, vector_bits_};
        }
        loop_filter.follow(grid_.y);
    }
    frame_.set_final_lines(Frame::kAllLines);
    // The codings depend on the flags of the whole picture, so they wait for the last macroblock.
    bitplanes_.choose_codings();
}

void PictureEncoder::encode_dc_terms_only() {
    // code_intra_block then clears the 63 levels behind the DC.
    dc_terms_only_ = true;
    encode();
}

void PictureEncoder::encode_nearly_repeat() {
    // Set before the picture is coded, as encode() reads it at the first macroblock and clears it
    // on the way.
    codes_one_residual_ = true;
    encode_repeat();
}

void PictureEncoder::encode_repeat(bool copies_forward) {
    // With this set, encode() doesn't run its own search and takes its motions from
    // repeated_motion.
    repeats_ = true;
    copies_forward_ = copies_forward;
    encode();
}

// Looks at the first vector of each macroblock and stops at the first that isn't zero. An anchor
// without motion gives false before its frame is touched.
bool has_moving_macroblocks(const Reference& anchor, int macroblocks) {
    const PictureHeader frame;
    for (int index = 0; anchor.has_motion && index < macroblocks; ++index)
        if (anchor.frame->colocated(frame, index).vectors[0] != Vector()) return true;
    return false;
}

// Gives P macroblocks a zero vector. B macroblocks get a zero forward vector when copying forward,
// and the direct vectors otherwise.
PictureEncoder::Motion PictureEncoder::repeated_motion(Macroblock& macroblock) {
    Motion motion;
    motion.skip = true;
    if (header_.type == PictureType::kP) {
        // A skipped macroblock takes its predicted vector, which is 0 where all vectors before it are.
        const VectorPredictor predictor = vectors_.progressive(kForward, 0);
        motion.hybridpred = choose_hybridpred(predictor, Vector());
        // The vector has to be 0 even where its predictor isn't, so a predictor of (4, 0) is
        // undone by a differential of (-4, 0).
        motion.differentials[kForward] = Vector() - sent_against(predictor, motion.hybridpred);
        macroblock.vectors[kForward].fill(Vector());
        return motion;
    }
    const Vector colocated = motion_.colocated(grid_.index(), grid_.y).vectors[0];
    if (copies_forward_) {
        macroblock.prediction = kFromForward;
        motion.differentials[kForward] = Vector() - vectors_.progressive(kForward, 0).vector;
        macroblock.vectors[kForward].fill(Vector());
        // The direction that isn't sent has its direct vector, as a decoder gives it.
        macroblock.vectors[kBackward].fill(vectors_.direct(kBackward, colocated));
        return motion;
    }
    motion.direct = true;
    macroblock.prediction = kInterpolated;
    for (const int direction : {kForward, kBackward})
        macroblock.vectors[direction].fill(vectors_.direct(direction, colocated));
    // Where direct mode isn't allowed, the same vectors are sent explicitly.
    if (!is_direct_allowed(backward_anchor_.frame.get(), header_)) send_vectors(macroblock, motion);
    make_backward_chroma_exact(macroblock, motion);
    return motion;
}

// A flag either goes into the stream at once or is kept for its bitplane, together with the stream
// position at which it would have stood.
void PictureEncoder::put_flag(PictureBitplanes::Kind kind, bool flag) {
    if (!bitplanes_.has(kind)) return bits_.write_flag(flag);
    bitplanes_.flags[kind][grid_.index()] = flag;
    bitplanes_.positions[grid_.index()] = bits_.position();
    ++flag_bits_;
}

// No motion means intra. In mixed pictures the estimator's four vectors are taken as they are;
// failing these, a search here tries whether four vectors beat one.
std::optional<PictureEncoder::Motion> PictureEncoder::choose_p_motion(Macroblock& macroblock) {
    const EstimatedMacroblock& decision = search_.decision(grid_.index());
    const VectorPredictor predictor = vectors_.progressive(kForward, 0);
    // Decoders differ on the predictors of four vectors in a picture one macroblock wide.
    if (header_.mvmode == VectorMode::kMixed && grid_.width > 1 && decision.four_vectors && !decision.is_intra())
        return take_four_vectors(macroblock, decision.block_vectors, decision.intra_blocks);
    if (header_.mvmode == VectorMode::kMixed && grid_.width > 1) {
        // An intra decision brings no vector to start from, so the predictor stands in.
        const Vector start = decision.is_intra() ? predictor.vector : decision.vectors[kForward];
        // This result serves for its cost alone; the vector that is coded remains the estimator's.
        // Under hybrid prediction the left candidate is the basis of the price, and
        // choose_hybridpred settles the real one later.
        const Found whole =
            search_area(kForward, -1, {&start, 1}, predictor.hybrid ? predictor.left : predictor.vector);
        // Four vectors must beat one vector and, where the estimator preferred intra, the intra
        // cost as well.
        const int limit = decision.is_intra() ? std::min(whole.cost, macroblock_intra_cost()) : whole.cost;
        // When it fails, choose_four_vectors puts the macroblock back, so the code below finds it
        // unchanged.
        if (auto four = choose_four_vectors(macroblock, start, limit)) return four;
    }
    if (decision.is_intra()) return std::nullopt;
    const Vector vector = decision.vectors[kForward];
    macroblock.vectors[kForward].fill(vector);
    Motion motion;
    motion.skip = decision.is_skipped();
    motion.hybridpred = choose_hybridpred(predictor, vector);
    motion.differentials[kForward] = vector - sent_against(predictor, motion.hybridpred);
    return motion;
}

/// Within the range, and with a part of the macroblock inside the picture.
bool PictureEncoder::is_allowed(Vector vector) const {
    // Vectors are in quarter samples, so 16 samples are 64. A left of -60 is 15 samples outside
    // and leaves one column inside; at 20 macroblocks the right limit is 1276, which is sample 319
    // of 320.
    const int left = 64 * grid_.x + vector.x, top = 64 * grid_.y + vector.y;
    return std::abs(vector.x) < header_.range_x() && std::abs(vector.y) < header_.range_y() && left >= -60 &&
           top >= -60 && left <= 64 * grid_.width - 4 && top <= 64 * grid_.height - 4;
}

// Looks for the cheapest vector by absolute differences plus the price of the differential.
// `block` is 0 to 3 for an 8x8 block and negative for the whole macroblock.
PictureEncoder::Found PictureEncoder::search_area(int direction, int block, std::span<const Vector> starts,
                                                  Vector predictor) {
    const int size = block < 0 ? 16 : 8;
    // Block 3 lies 8 samples to the right and 8 down; block 0 and the whole macroblock share the
    // corner.
    const int x = 16 * grid_.x + (block > 0 ? 8 * (block & 1) : 0),
              y = 16 * grid_.y + (block > 0 ? 8 * (block >> 1) : 0);
    const auto& sad = block_metric_table<uint8_t>().of(size, size).sad;
    Found best;
    const auto consider = [&](Vector vector) {
        if (!is_allowed(vector)) return false;
        alignas(16) uint8_t prediction[16 * 16];
        search_motion_.predict_luma(direction, false, x, y, vector, {prediction, 16, size, size});
        const int cost =
            sad(&source_[0].at(x, y), source_[0].stride, prediction, 16) + search_.vector_cost(vector - predictor);
        // Asking for a real gain lets ties keep the earlier vector and lets the rounds below come
        // to rest.
        if (cost >= best.cost) return false;
        best = {vector, cost};
        return true;
    };
    for (const Vector start : starts) consider(start);
    consider(predictor);
    consider({});
    // From four samples down to a quarter; half-sample pictures stop at 2, which is half a sample.
    for (const int distance : {16, 8, 4, 2, 1}) {
        if (distance == 1 && header_.half_sample()) break;
        // Stays at one distance while a round still improves, for at most 8 rounds.
        for (int moves = 0, moved = 1; moved && moves < 8; ++moves) {
            // Fixed for the round, so all four neighbours belong to the same point although `best`
            // may move in between.
            const Vector centre = best.vector;
            moved = 0;
            for (const Vector offset : {Vector(-1, 0), Vector(1, 0), Vector(0, -1), Vector(0, 1)})
                moved |= consider(centre + Vector(distance * offset.x, distance * offset.y));
        }
    }
    return best;
}

// Luma blocks alone, to compare with search_area, which measures luma too.
int PictureEncoder::macroblock_intra_cost() const {
    int cost = 0;
    for (int block = 0; block < 4; ++block) cost += block_intra_cost(block);
    return cost;
}

bool PictureEncoder::has_exact_backward_chroma(Vector backward) const {
    return !sequence_.fastuvmc || is_fast_chroma_exact(backward, 0, true);
}

std::optional<PictureEncoder::Motion> PictureEncoder::choose_b_motion(Macroblock& macroblock) {
    const EstimatedMacroblock& decision = search_.decision(grid_.index());
    if (decision.is_intra()) return std::nullopt;
    Motion motion;
    motion.direct = decision.is_direct();
    motion.skip = decision.is_skipped();
    // A Prediction is also a mask with a bit for each direction, so the directions convert
    // directly, and send_vectors reads the bits back.
    macroblock.prediction = motion.direct ? kInterpolated : static_cast<Prediction>(decision.directions());
    for (const int direction : {kForward, kBackward}) {
        // A direction that isn't sent has a zero differential, yet its vector is stored below all
        // the same.
        const bool is_sent = !motion.direct && (decision.directions() >> direction & 1);
        motion.differentials[direction] =
            is_sent ? decision.vectors[direction] - vectors_.progressive(direction, 0).vector : Vector();
        macroblock.vectors[direction].fill(decision.vectors[direction]);
    }
    if (motion.direct && !is_direct_allowed(backward_anchor_.frame.get(), header_)) send_vectors(macroblock, motion);
    make_backward_chroma_exact(macroblock, motion);
    return motion;
}

/// The sum of absolute differences from the mean of the predictions of both directions.
int PictureEncoder::averaged_cost(const Macroblock& macroblock) {
    // Block 0 stands for the macroblock, so this suits macroblocks with one vector per direction.
    alignas(16) uint8_t blocks[2][16 * 16];
    for (const int direction : {kForward, kBackward})
        search_motion_.predict_luma(direction, macroblock.is_opposite(direction, 0), 16 * grid_.x, 16 * grid_.y,
                                    macroblock.vectors[direction][0], {blocks[direction], 16, 16, 16});
    return block_metric_table<uint8_t>().of(16, 16).sad_of_average(&source_[0].at(16 * grid_.x, 16 * grid_.y),
                                                                   source_[0].stride, blocks[0], blocks[1], 16);
}

/// Moves the backward vector of an averaged prediction by half a sample where its chroma would need rounding; a direct
/// macroblock then sends its vectors.
void PictureEncoder::make_backward_chroma_exact(Macroblock& macroblock, Motion& motion) {
    const Vector backward = macroblock.vectors[kBackward][0];
    // A prediction from a single direction is not averaged and is left alone.
    if (macroblock.prediction != kInterpolated || has_exact_backward_chroma(backward)) return;
    const Vector backward_predictor = vectors_.progressive(kBackward, 0).vector;
    Found best;
    // Steps of 2 are half samples. The centre is the vector that has just failed the test, so
    // eight neighbours remain.
    for (int dy = -2; dy <= 2; dy += 2) {
        for (int dx = -2; dx <= 2; dx += 2) {
            const Vector candidate = backward + Vector(dx, dy);
            if (!has_exact_backward_chroma(candidate) || !is_allowed(candidate)) continue;
            Macroblock moved = macroblock;
            moved.vectors[kBackward].fill(candidate);
            // The forward vector is the same for each candidate, so its price can be left out.
            const int cost = averaged_cost(moved) + search_.vector_cost(candidate - backward_predictor);
            if (cost < best.cost) best = {candidate, cost};
        }
    }
    // No neighbour was both exact and allowed.
    if (best.cost == INT_MAX) {
        // The direction that isn't sent has its direct vector, as a decoder gives it.
        macroblock.prediction = kFromForward;
        macroblock.vectors[kBackward].fill(
            vectors_.direct(kBackward, motion_.colocated(grid_.index(), grid_.y).vectors[0]));
    } else {
        macroblock.vectors[kBackward].fill(best.vector);
    }
    // Comes last, since the differentials follow from the final prediction and vectors.
    send_vectors(macroblock, motion);
}

// Turns a motion into one with explicit vectors, and relies on the prediction and both vectors
// being settled.
void PictureEncoder::send_vectors(const Macroblock& macroblock, Motion& motion) {
    motion.direct = false;
    for (const int direction : {kForward, kBackward})
        motion.differentials[direction] =
            macroblock.prediction >> direction & 1
                ? macroblock.vectors[direction][0] - vectors_.progressive(direction, 0).vector
                : Vector();
}

uint64_t PictureEncoder::quantise(int16_t* block, int step) const {
    // Returns a mask of the levels that aren't 0. A non-uniform quantiser passes half of `step` as
    // well, 5 for a step of 10.
    return kernels_.quantise(block, step, header_.uniform ? 0 : step >> 1);
}

// Leaves in `levels` the values before AC prediction and puts the decoded block into the
// reconstruction. predict_ac later changes the levels for writing, not the samples.
IntraPredictor PictureEncoder::code_intra_block(const Macroblock& macroblock, int block, int16_t* levels) {
    const Plane<const uint8_t> samples = block_samples(source_, grid_.x, grid_.y, block);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) levels[8 * y + x] = static_cast<int16_t>(samples.at(x, y) - intra_.sample_offset());
    kernels_.forward_transform[k8x8](levels);
    // The DC has a step size of its own, so it is taken from the coefficients before quantise
    // overwrites them and put back afterwards.
    const auto dc = static_cast<int16_t>(levels[0] / dc_step_size(macroblock.double_quantiser >> 1));
    quantise(levels, macroblock.double_quantiser);
    if (dc_terms_only_) std::fill_n(levels + 1, 63, int16_t{0});
    levels[0] = dc;

    // Predicts from earlier blocks before this one is added to them. What is remembered must be
    // the levels without prediction, hence before predict_ac.
    const IntraPredictor predictor = intra_.predict(block);
    intra_.remember(block, levels);
    alignas(16) int16_t decoded[64];
    // Reconstruction works in place and the levels are still needed for writing, so it gets a
    // copy.
    std::copy_n(levels, 64, decoded);
    reconstruct_intra_block(kernels_, decoded, macroblock.double_quantiser, header_.uniform);
    const Plane<uint8_t> target = block_samples(reconstruction_, grid_.x, grid_.y, block);
    kernels_.put_block(decoded, intra_.sample_offset(), target.data, target.stride);
    return predictor;
}

void PictureEncoder::predict_ac(Macroblock& macroblock, const IntraPredictor* predictors, int16_t (*levels)[64]) {
    int gain = 0;
    // Sums how much smaller the first row or column gets. A level of 5 with predictor 4 gains 5 -
    // 1 = 4, a level of 0 with predictor 3 loses 3; together the gain is 1 and prediction is used.
    for (int block = 0; block < kBlockCount; ++block)
        for (int i = 1, step = predictors[block].ac_step(); macroblock.is_intra(block) && i < 8; ++i)
            gain += std::abs(levels[block][i * step]) - std::abs(levels[block][i * step] - predictors[block].ac[i]);
    // One flag serves all intra blocks of the macroblock, and a gain of 0 leaves it off.
    macroblock.acpred = gain > 0;
    for (int block = 0; block < kBlockCount; ++block) {
        if (!macroblock.is_intra(block)) continue;
        int16_t* const own = levels[block];
        for (int i = 1, step = predictors[block].ac_step(); macroblock.acpred && i < 8; ++i)
            own[i * step] = static_cast<int16_t>(own[i * step] - predictors[block].ac[i]);
        // Tested after the subtraction, which can clear a level or create one. The DC doesn't
        // count, as it is sent apart.
        if (std::any_of(own + 1, own + 64, std::identity())) macroblock.coded |= block_bit(block);
    }
}

void PictureEncoder::code_intra(Macroblock& macroblock) {
    macroblock.intra = kAllBlocks;
    alignas(16) int16_t levels[kBlockCount][64];
    IntraPredictor predictors[kBlockCount];
    // All blocks go first, because the header needs the AC prediction flag and the coded bits that
    // predict_ac derives from them.
    for (int block = 0; block < kBlockCount; ++block)
        predictors[block] = code_intra_block(macroblock, block, levels[block]);
    predict_ac(macroblock, predictors, levels);
    write_intra_header(macroblock);
    for (int block = 0; block < kBlockCount; ++block) {
        blocks_.write_dc_differential(block, levels[block][0] - predictors[block].dc, macroblock.double_quantiser >> 1);
        if (macroblock.is_coded(block))
            blocks_.write_levels(block, true, levels[block], intra_.scan(predictors[block], macroblock.acpred));
    }
}

void PictureEncoder::write_intra_header(const Macroblock& macroblock) {
    // In P and B fields the field header also covers intra macroblocks, here with an empty motion.
    if (header_.is_field() && !header_.is_intra()) return write_field_header(macroblock, {});
    if (header_.is_intra()) {
        int pattern = macroblock.coded;
        // The luma bits are sent as differences from their prediction: a block that is coded as
        // predicted gives 0.
        for (int block = 0; block < 4; ++block)
            if (intra_.predict_coded(block)) pattern ^= block_bit(block);
        bits_.write_code(intra_cbpcy_codes()[pattern]);
        bits_.write_flag(macroblock.acpred);
        return write_mquant(macroblock);
    }
    if (header_.type == PictureType::kB) put_flag(PictureBitplanes::kDirect, false);
    if (header_.mvmode == VectorMode::kMixed) put_flag(PictureBitplanes::kVectorType, false);
    put_flag(PictureBitplanes::kSkipped, false);
    // Takes the place of the vector and tells whether coefficients follow.
    blocks_.write_intra_vector(macroblock.coded != 0);
    // Without coefficients the quantiser goes before the AC prediction flag; with them it goes
    // after the coded pattern.
    if (!macroblock.coded) write_mquant(macroblock);
    bits_.write_flag(macroblock.acpred);
    if (!macroblock.coded) return;
    blocks_.write_cbpcy(macroblock.coded);
    write_mquant(macroblock);
}

void PictureEncoder::code_inter(Macroblock& macroblock, const Motion& motion) {
    // The prediction is made in the reconstruction itself: the residual is taken against it there,
    // and the decoded residual is added to it there.
    motion_.predict(macroblock, grid_.x, grid_.y, reconstruction_);
    // One-vector P macroblocks take the transforms that the motion estimator chose (TTMB and TTBLK).
    const std::array<Transform, kBlockCount>* decided_transforms = nullptr;
    if (header_.type == PictureType::kP && !header_.is_field() && !macroblock.four_vectors && !header_.ttmbf) {
        const EstimatedMacroblock& decision = search_.decision(grid_.index());
        if (decision.has_transforms) decided_transforms = &decision.transforms;
    }
    alignas(16) int16_t levels[kBlockCount][64];
    IntraPredictor predictors[kBlockCount];
    uint8_t patterns[kBlockCount] = {};
    for (int block = 0; block < kBlockCount; ++block) {
        if (macroblock.is_intra(block)) {
            // Overwrites the prediction of this block, so an intra block inside an inter
            // macroblock needs no residual.
            predictors[block] = code_intra_block(macroblock, block, levels[block]);
            continue;
        }
        const Plane<const uint8_t> samples = block_samples(source_, grid_.x, grid_.y, block);
        const Plane<uint8_t> target = block_samples(reconstruction_, grid_.x, grid_.y, block);
        alignas(16) int16_t residual[64];
        // At this point `target` still holds the bare prediction.
        residual_kernels(8).subtract(samples.data, samples.stride, target.data, target.stride, residual, 8, 8);
        const auto decided = [&](Transform transform) {
            std::copy_n(residual, 64, levels[block]);
            return std::pair{transform, transform_residual(levels[block], transform, macroblock.double_quantiser)};
        };
        auto [transform, pattern] = decided_transforms
                                        ? decided((*decided_transforms)[block])
                                        : choose_transform(residual, levels[block], macroblock.double_quantiser);
        // The levels that the estimator priced, where it chose them by rate and distortion.
        if (trellis_ && transform == k8x8 && block < 4 && macroblock.double_quantiser == header_.double_quantiser()) {
            // The levels are already quantised, so the transform starts again from the residual.
            // Trellis quantisation is kept to 8x8 luma blocks at the picture's own quantiser.
            std::copy_n(residual, 64, levels[block]);
            kernels_.forward_transform[k8x8](levels[block]);
            search_.pricer().trellis_quantise(levels[block], block, false);
            // An 8x8 block has one part, so its pattern is 1 or 0.
            pattern = std::any_of(levels[block], levels[block] + 64, std::identity());
        }
        // Leaves the coded bit clear and the bare prediction in place, which keeps the
        // reconstruction in step with what is written.
        if (!pattern || motion.skip) continue;
        patterns[block] = static_cast<uint8_t>(pattern);
        macroblock.coded |= block_bit(block);
        macroblock.transform[block] = transform;
        const SubBlocks& parts = kSubBlocks[transform];
        // Collects the quarters that the coded parts touch.
        for (int part = 0; part < parts.count; ++part)
            if (parts.is_coded(pattern, part)) macroblock.coded_quarters[block] |= parts.quarters[part];
        reconstruct_inter_block(levels[block], transform, pattern, macroblock.double_quantiser, target);
    }
    if (macroblock.intra) {
        predict_ac(macroblock, predictors, levels);
        macroblock.acpred &= intra_.has_intra_neighbour();
    }
    // Without MQUANT the macroblock has the quantiser of its place.
    if (!(macroblock.coded | macroblock.intra)) macroblock.double_quantiser = static_cast<uint8_t>(default_quantiser());
    if (header_.is_field()) {
        write_field_header(macroblock, motion);
    } else {
        macroblock.four_vectors ? write_four_vector_header(macroblock, motion) : write_inter_header(macroblock, motion);
    }
    // Last, because the blocks follow the header that announces them.
    write_blocks(macroblock, predictors, levels, patterns);
}

void PictureEncoder::write_inter_header(const Macroblock& macroblock, const Motion& motion) {
    const auto [forward, backward] = motion.differentials;
    const bool is_b = header_.type == PictureType::kB, has_pattern = macroblock.coded != 0;
    // A macroblock is skipped when it has neither coefficients nor a differential; a direct one
    // brings zero differentials and so needs no more than an empty pattern.
    const bool skipped = !has_pattern && forward == Vector() && backward == Vector();
    if (is_b) put_flag(PictureBitplanes::kDirect, motion.direct);
    if (header_.mvmode == VectorMode::kMixed) put_flag(PictureBitplanes::kVectorType, false);
    put_flag(PictureBitplanes::kSkipped, skipped);
    if (!motion.direct) {
        const bool interpolated = macroblock.prediction == kInterpolated;
        // An interpolated macroblock sends its backward vector first. The forward one follows
        // unless it is zero and no coefficients come after it, and then the first vector's `more`
        // is false too.
        const bool has_second = interpolated && (has_pattern || forward != Vector());
        if (!skipped)
            write_vector(macroblock.prediction == kFromForward ? forward : backward, has_pattern || has_second);
        // Sent for skipped macroblocks as well, since their predicted vector depends on it.
        if (motion.hybridpred) blocks_.write_hybridpred(*motion.hybridpred);
        if (is_b) blocks_.write_bmvtype(macroblock.prediction);
        if (has_second) write_vector(forward, has_pattern);
    }
    // Neither pattern nor quantiser is sent here, which is why code_inter has gone back to the
    // default quantiser.
    if (!has_pattern) return;
    blocks_.write_cbpcy(macroblock.coded);
    write_mquant(macroblock);
}

// Adds what it writes to `vector_bits_`, which encode() clears for each macroblock and stores
// beside the total. For an intra block the differential is ignored.
void PictureEncoder::write_vector(Vector differential, bool more, bool intra) {
    const size_t start = bits_.position();
    intra ? blocks_.write_intra_vector(more) : blocks_.write_vector(differential, more);
    vector_bits_ += static_cast<int>(bits_.position() - start);
}

}  // namespace kvx::vc1
