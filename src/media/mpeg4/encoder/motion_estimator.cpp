/*
 * Searches the motion of a VOP one macroblock at a time: each is first tested for skipping, then
 * offered one vector, field vectors and four vectors, and the cheapest of these is weighed against
 * intra coding. The result goes into the picture's motion field, where the macroblocks that follow
 * read it as prediction and as candidates, so the order of the macroblocks matters. The estimator
 * runs over a whole picture at once, for single macroblocks that a caller puts in order, or row by
 * row for two threads that share one estimator under a mutex. The context is held by reference
 * throughout and has to outlive the search.
 */
#include "media/mpeg4/encoder/motion_estimator.h"

#include <climits>

#include "media/h26x/encoding/transform.h"
#include "media/mpeg4/encoder/texture_coder.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;

/// By quantiser, how much worse than its own variation a macroblock's prediction has to be for intra coding.
constexpr int16_t kIntraMargins[32] = {0,    10,   29,   54,   85,   121,  160,  204,  251,  301,  354,
                                       411,  470,  532,  597,  665,  735,  807,  882,  959,  1038, 1120,
                                       1204, 1290, 1378, 1468, 1560, 1654, 1750, 1848, 1947, 2049};

/// How far ahead of the macroblock at hand the motion fields are asked for, in bytes: a few macroblocks, past the
/// cache line.
constexpr uintptr_t kMotionAhead = 4 * sizeof(MacroblockMotion);

}  // namespace

// Stands outside the unnamed namespace because the header declares it for `MacroblockSearch`. What
// `estimate` finds out about a macroblock stays in members until the next call, so two threads
// can't use one object at the same time.
class MotionEstimator {
public:
    // Without interlacing only frame vectors are tried. With it, a `FieldMEMode` of 0 tries field
    // vectors alone, 2 tries both, and another value frame vectors alone. The quantiser is read
    // once here, so a later change to the VOP's header doesn't reach the search.
    explicit MotionEstimator(const VopContext& context)
        : context_(context),
          settings_(context.settings),
          field_(context.picture.motion),
          predictor_(context.layer, context.vop, context.references),
          textures_(context.layer, context.vop, context.picture, context.edges),
          options_(context.search_options(context.forward)),
          quant_(context.vop.vop_quant),
          by_rate_distortion_((settings_.MEFlags & settings_.kRateDistortion) && !settings_.short_video_header),
          searches_frames_(!settings_.interlaced || settings_.FieldMEMode != 0),
          searches_fields_(settings_.interlaced && (settings_.FieldMEMode == 0 || settings_.FieldMEMode == 2)) {}

    /// Gives the cost.
    int estimate(MacroblockPosition at) {
        at_ = at;
        block_ = SearchBlock::whole(context_.picture.macroblock(at), context_.references.past->macroblock(at));
        prefetch_following(block_.source);
        prefetch_following(block_.reference);
        prefetch_motion_ahead(at);
        range_ = context_.search_range(at, context_.forward);
        // Makes the first mode offered win. With the last macroblock's cost still in place,
        // `best_` could remain that macroblock's motion.
        best_cost_ = INT_MAX;
        // A B-VOP would have to copy what its future reference skips.
        const bool skips = context_.vop.coding_type == VopCodingType::kS
                               ? try_global()
                               : settings_.BVOPdist == 0 && is_skippable(block_.source, block_.reference, quant_);
        if (skips) {
            // For an S-VOP, `best_` is the global motion that `try_global` has just offered;
            // elsewhere a skipped macroblock has the zero vector.
            field_[at] = context_.vop.coding_type == VopCodingType::kS ? best_ : MacroblockMotion{};
            field_[at].not_coded = true;
            return 0;
        }
        const MotionVector predicted = field_.predict(at, 0, 0);
        const Match frame = searches_frames_ ? try_one_vector(predicted) : Match{};
        if (searches_fields_) try_fields(predicted, frame.vector);
        // Four vectors cost a search for each block, so they are tried only where one vector
        // predicts badly: at a quantiser of 10, for a cost above 1200.
        if (settings_.UseInter4V && frame.cost > 120 * quant_) try_four_vectors();
        // The trial of four vectors leaves its own motion in the field, even when it loses or
        // breaks off, so this store is needed in every case. The cost returned is that of the best
        // inter mode, even where intra is chosen.
        field_[at] = prefers_intra() ? kIntraMotion : best_;
        return best_cost_;
    }

private:
    /// Asks for the motion of the macroblocks ahead: this VOP's, to be written, with the row above that the prediction
    /// reads, which another core coded, and the three rows of its reference's that the candidates read. The fields of
    /// pooled pictures were mostly written last on other cores.
    void prefetch_motion_ahead(MacroblockPosition at) const {
        // Worked out as an integer, because near the end of the field the address lies past the
        // array, where a pointer mustn't be formed. A prefetch is a mere hint and reads nothing
        // into the program.
        const auto own = reinterpret_cast<uintptr_t>(&field_[at]) + kMotionAhead;
        prefetch_for_writing(reinterpret_cast<const void*>(own));
        const ptrdiff_t row_bytes = field_.columns() * ptrdiff_t{sizeof(MacroblockMotion)};
        prefetch_for_reading(reinterpret_cast<const void*>(own - row_bytes));
        const auto past = reinterpret_cast<uintptr_t>(&context_.references.past->motion[at]) + kMotionAhead;
        for (const ptrdiff_t row : {-1, 0, 1})
            prefetch_for_reading(reinterpret_cast<const void*>(past + row * row_bytes));
    }

    /// The vectors around a block: this VOP's where they are known, else those of its reference.
    std::array<MotionVector, 7> candidates(int block) const {
        const auto vector_at = [&](int step_x, int step_y, int neighbour_block) {
            const MacroblockPosition at = {at_.column + step_x, at_.row + step_y};
            if (at.column < 0 || at.row < 0 || at.column >= field_.columns() || at.row >= field_.rows())
                return MotionVector{};
            // Macroblocks above, and the one to the left, are decided already. The others, with
            // the macroblock at hand itself, still hold old motion in this field, so the
            // reference's vectors stand in for them.
            const bool is_known = step_y < 0 || (step_y == 0 && step_x < 0);
            return (is_known ? field_ : context_.references.past->motion)[at].vectors[neighbour_block];
        };
        const BlockVectors& own = field_[at_].vectors;
        // For block 3 these are the reference's block 3 at the same place, this macroblock's
        // blocks 2 and 1, block 2 of the macroblock to the right, block 1 of the one below, and
        // the two corners above. For block 0 nothing is read from `own`, so the call for one
        // vector doesn't meet stale values.
        return {vector_at(0, 0, block),
                block % 2 ? own[block - 1] : vector_at(-1, 0, block + 1),
                block / 2 ? own[block - 2] : vector_at(0, -1, block + 2),
                vector_at(1, 0, block & 2),
                vector_at(0, 1, block & 1),
                vector_at(-1, -1, 3),
                vector_at(1, -1, 2)};
    }

    /// `cost` is the search's, and `vector_bits` counts only in a rate-distortion decision.
    void offer(const MacroblockMotion& motion, int cost, int vector_bits) {
        // The search's cost for several vectors leaves out chroma, which is added here from the
        // full prediction so that the modes compare alike.
        const bool lacks_chroma = options_.with_chroma && (motion.four_vectors || motion.field_prediction);
        if (by_rate_distortion_ || lacks_chroma) {
            MacroblockBuffer buffer;
            motion.global ? predictor_.warp(at_, buffer.view()) : predictor_.past().predict(at_, motion, buffer.view());
            // Here the search's cost is replaced altogether by that of a trial coding, in which
            // the bits of type and vectors count.
            if (by_rate_distortion_) {
                Texture texture;
                textures_.code_inter(at_, buffer.view(), quant_, texture);
                cost = textures_.rate_distortion_cost(at_, texture, type_bits(motion, texture) + vector_bits,
                                                      buffer.view());
            } else {
                cost += chroma_sad(block_.source, buffer.view());
            }
        }
        // On a tie the mode offered earlier stays: global before one vector, then fields, then
        // four vectors.
        if (cost >= best_cost_) return;
        best_ = motion;
        best_cost_ = cost;
    }

    static int type_bits(const MacroblockMotion& motion, const Texture& texture) {
        return mcbpc_code(Mcbpc::of(motion.intra, motion.four_vectors, false, texture.pattern), false).length +
               cbpy_code(texture.pattern, motion.intra).length + motion.intra + 3 * motion.field_prediction;
    }

    int vector_bits(MotionVector difference) const { return mvd_bits(difference, options_.f_code); }
    // Favours global motion in a plain SAD decision. At a quantiser of 10 it takes off 251, so a
    // warp with a SAD of 100 enters at -151; costs may thus be negative, and `prefers_intra` adds
    // the bias back.
    int global_bias() const { return by_rate_distortion_ ? 0 : 25 * quant_ + 1; }

    /// Tells whether the warp is good enough to skip the macroblock.
    bool try_global() {
        MacroblockBuffer warped;
        predictor_.warp(at_, warped.view());
        const int chroma = options_.with_chroma ? chroma_sad(block_.source, warped.view()) : 0;
        // Offered before the test for skipping, since `estimate` takes `best_` as the motion of a
        // skipped macroblock.
        offer(predictor_.global_motion(at_), luma_sad(block_.source, warped.view()) + chroma - global_bias(), 0);
        return is_skippable(block_.source, warped.view(), quant_);
    }

    Match try_one_vector(MotionVector predicted) {
        const Match match = MotionSearch(options_, block_, range_, predicted).run(candidates(0));
        MacroblockMotion motion;
        motion.set_vector(match.vector);
        offer(motion, match.cost, vector_bits(match.vector - predicted));
        return match;
    }

    void try_four_vectors() {
        // Works in the field itself, because the later blocks take the vectors of the earlier ones
        // as candidates.
        MacroblockMotion& motion = field_[at_] = {.four_vectors = true};
        int cost = 0, bits = 0;
        for (int block = 0; block < kLumaBlockCount; ++block) {
            const MotionVector predicted = field_.predict(at_, block, 0);
            const Match match = MotionSearch(options_, block_.quarter(block), range_, predicted).run(candidates(block));
            motion.vectors[block] = match.vector;
            cost += match.cost;
            bits += vector_bits(match.vector - predicted);
            // One such block rules out the whole mode; the half-filled entry is overwritten by
            // `estimate`.
            if (starts_in_padding(block, match.vector)) return;
        }
        offer(motion, cost, bits);
    }

    /// Decoders disagree on a block that begins between the picture's edge and the edge of its last macroblocks.
    bool starts_in_padding(int block, MotionVector vector) const {
        const Picture& picture = context_.picture;
        const int shift = context_.layer.quarter_sample ? 2 : 1;
        // The shift rounds down to whole samples. In a picture 360 wide, block 1 of column 22
        // starts at 352 + 8 = 360, so a zero vector is refused there, while -1 gives 359 and
        // passes. Sizes that are multiples of 16 refuse nothing.
        const int x = 16 * at_.column + block % 2 * 8 + (vector.x >> shift),
                  y = 16 * at_.row + block / 2 * 8 + (vector.y >> shift);
        return (picture.width % 16 != 0 && x >= picture.width) || (picture.height % 16 != 0 && y >= picture.height);
    }

    /// Each field from the reference's field of the same parity.
    void try_fields(MotionVector frame_predicted, MotionVector frame_vector) {
        // A field has half the lines of the frame, so vertical vectors and limits are halved and
        // horizontal ones stay. Both fields are measured against this one prediction.
        const MotionVector predicted(frame_predicted.x, frame_predicted.y / 2);
        const MotionVector candidate[] = {{frame_vector.x, frame_vector.y / 2}};
        const SearchRange range = {range_.min_x, range_.max_x, range_.min_y / 2, range_.max_y / 2};
        FieldVectors fields;
        int cost = 0, bits = 0;
        for (const int parity : {0, 1}) {
            const Match match = MotionSearch(options_, block_.field(parity), range, predicted).run(candidate);
            fields.vectors[parity] = match.vector;
            cost += match.cost;
            bits += vector_bits(match.vector - predicted);
        }
        MacroblockMotion motion;
        motion.set_fields(fields);
        offer(motion, cost, bits);
    }

    bool prefers_intra() const {
        // The intra trial goes through the same edge store as real coding. Where inter wins, or
        // ties, the entry is dropped again, as the macroblock won't be intra.
        if (by_rate_distortion_) {
            Texture texture;
            MacroblockBuffer buffer;
            textures_.code_intra(at_, quant_, texture);
            if (textures_.rate_distortion_cost(at_, texture, type_bits(kIntraMotion, texture), buffer.view()) <
                best_cost_)
                return true;
            context_.edges.forget(at_);
            return false;
        }
        // At a quantiser of 10 the margin is 354, so an inter cost of 2000 leaves an excess of
        // 1646. A variation of 1700 keeps inter when `intra_neighbours` gives 0; when it gives 2,
        // 2 * 88 comes off, and 1524 chooses intra.
        const int margin = kIntraMargins[quant_], excess = best_cost_ + (best_.global ? global_bias() : 0) - margin;
        // More than a shortcut: with a flat source, the discount for neighbours could fall below
        // even a negative excess and make a well predicted macroblock intra.
        if (excess <= 0) return false;
        const MacroblockView& source = block_.source;
        int variation = compute_mean_abs_deviation_16x16_u8(source.luma, source.luma_step);
        // Chroma counts here just where the inter cost has it too.
        for (const uint8_t* chroma : source.chroma)
            if (options_.with_chroma) variation += compute_mean_abs_deviation_8x8_u8(chroma, source.chroma_step);
        return variation - margin / 4 * field_.intra_neighbours(at_) < excess;
    }

    const VopContext& context_;
    const Mpeg4EncoderSettings& settings_;
    MotionField& field_;
    VopPredictor predictor_;
    TextureCoder textures_;
    SearchOptions options_;
    int quant_;
    bool by_rate_distortion_;
    bool searches_frames_;
    bool searches_fields_;

    // The macroblock at hand
    MacroblockPosition at_;
    SearchBlock block_{};
    SearchRange range_{};
    MacroblockMotion best_;
    int best_cost_ = 0;
};

int most_intra(const VopContext& context) {
    // The threshold is a percentage, capped at 100 and rounded to the nearest macroblock: 40 of
    // 396 macroblocks gives 15890 / 100 = 158.
    const int count = context.picture.motion.count();
    return (count * std::min(context.settings.SceneChangeThreshold, 100) + 50) / 100;
}

std::optional<std::vector<int>> estimate_motion(const VopContext& context) {
    MotionEstimator estimator(context);
    return estimate_macroblocks(context.picture.motion, most_intra(context),
                                [&](MacroblockPosition at) { return estimator.estimate(at); });
}

MacroblockSearch::MacroblockSearch(const VopContext& context)
    : estimator_(std::make_unique<MotionEstimator>(context)) {}

// Defined here, where `MotionEstimator` is complete, as the `unique_ptr` needs in order to delete
// it.
MacroblockSearch::~MacroblockSearch() = default;

void MacroblockSearch::estimate(MacroblockPosition at) {
    // The cost is dropped, so a caller learns the outcome from the motion field alone.
    estimator_->estimate(at);
}

// Touched only with the mutex held once the search is shared.
struct SharedMotionSearch::State {
    explicit State(const VopContext& context)
        : estimator(context), estimates(context.picture.motion, most_intra(context)) {}

    MotionEstimator estimator;
    MacroblockEstimates estimates;
};

// `copy_source` and `copied_rows` are kept by reference, so both have to outlive this object.
SharedMotionSearch::SharedMotionSearch(const VopContext& context, const SourceCopy& copy_source, int first_copied_row,
                                       const Progress& copied_rows)
    : state_(std::make_unique<State>(context)),
      picture_(context.picture),
      copy_source_(copy_source),
      first_copied_row_(first_copied_row),
      copied_rows_(copied_rows) {
    rows_.restart();
}

SharedMotionSearch::~SharedMotionSearch() = default;

void SharedMotionSearch::run() {
    for (;;) {
        // Locked anew for each row, which lets the coding step in between rows.
        const std::lock_guard lock(mutex_);
        if (is_finished_) return;
        search_row();
    }
}

bool SharedMotionSearch::wait_for_rows(int rows) {
    // Says for 3 rows, with 1 ready and the other thread at work: this waits for the second, then
    // tries the lock again. If the lock is free, it searches the next row in order itself. If the
    // search ended meanwhile, the count is complete by the time the lock is free, and the loop
    // ends.
    for (int ready = rows_.count(); ready < rows; ready = rows_.count()) {
        if (std::unique_lock lock(mutex_, std::try_to_lock); !lock) {
            // The other thread is at the next row.
            rows_.wait(ready + 1);
        } else if (!is_finished_) {
            search_row();
        }
    }
    // `gave_up_` is read without the mutex, so completeness has to be tested first. Before the end
    // the answer is true, though the search may still give up in a later row.
    return !(rows_.complete() && gave_up_);
}

void SharedMotionSearch::search_row() {
    MacroblockEstimates& estimates = state_->estimates;
    const int row = estimates.rows();
    // Waits with the mutex held, so whoever copies these rows mustn't depend on this search to get
    // on.
    if (row >= first_copied_row_) copied_rows_.wait(Progress::kComplete);
    try {
        if (row < first_copied_row_) copy_source_(picture_, row, row + 1);
        estimates.estimate_row([&](MacroblockPosition at) { return state_->estimator.estimate(at); });
    } catch (...) {
        // Ends the search as given up before the exception leaves, or the other thread would wait
        // for this row forever.
        finish(true);
        throw;
    }
    // The last row isn't advanced to by number: `finish` marks everything complete instead, which
    // also releases waiters when the search gives up early.
    if (estimates.gave_up() || estimates.is_complete()) return finish(estimates.gave_up());
    rows_.advance(estimates.rows());
}

void SharedMotionSearch::finish(bool gave_up) {
    // Called with the mutex held. The flags are set before the progress is complete, because a
    // waiter reads `gave_up_` as soon as it sees that.
    is_finished_ = true;
    gave_up_ = gave_up;
    rows_.advance(Progress::kComplete);
}

}  // namespace kvx::mpeg4
