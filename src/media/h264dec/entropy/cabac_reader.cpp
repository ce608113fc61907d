/*
 * Turns arithmetic-coded bins into the values of macroblock syntax elements. The public functions
 * that decide bins work on a local copy of `engine_`, lend it by reference to the private helpers
 * and write it back before they return, while adapted contexts go back to `contexts_`. In between,
 * `engine_` is stale, so a helper must use the engine it is given. Neighbouring macroblocks choose
 * the context of many first bins, so their fields must be settled before the call. Raw samples
 * interrupt the bins: begin_pcm() passes the position to `bits_`, and end_pcm() starts a new
 * engine from there.
 */
#include "media/h264dec/entropy/cabac_reader.h"

#include "media/h264dec/macroblocks/macroblock_types.h"

namespace kvx::h264 {
namespace {

/// Decides the bins of a unary code in `context` while they are 1, from `count` up to `limit`, and returns the count.
/// The context stays in a register: through memory, each bin would wait for the store of the one before.
[[gnu::always_inline]] inline int count_ones(CabacEngine& engine, CabacContext& context, int count, int limit) {
    CabacContext local = context;
    while (count < limit && engine.decision(local)) ++count;
    context = local;
    return count;
}

/// One component of a vector difference; `neighbours` is the sum of its magnitudes to the left and above.
[[gnu::always_inline]] inline int read_mvd_component(CabacEngine& engine, CabacContext* contexts, int neighbours) {
    constexpr int kPrefixLimit = 9;
    // The bins after the first take the contexts 3, 4 and 5, and then 6 to the end of the prefix.
    constexpr int kLastContext = 6;
    // A sum up to 2 takes context 0, 3 to 32 context 1, and more context 2. Zero returns here
    // because no sign bin follows it.
    if (!engine.decision(contexts[(neighbours > 2) + (neighbours > 32)])) return 0;
    int magnitude = 1;
    while (magnitude < kLastContext - 2 && engine.decision(contexts[magnitude + 2])) ++magnitude;
    // A magnitude of 4 means that no 0 has ended the prefix yet; a smaller one is already complete
    // and must not read on.
    if (magnitude == kLastContext - 2) magnitude = count_ones(engine, contexts[kLastContext], magnitude, kPrefixLimit);
    // Nine 1s end the prefix without a 0, and the suffix adds the rest: bypass bins 0, 1, 0, 1
    // give 9 + 5 = 14.
    if (magnitude == kPrefixLimit) magnitude += read_escape_suffix(engine, 3);
    return engine.with_sign(magnitude);
}

}  // namespace

// `engine_` is built from `bits_`, so `bits_` must stay declared before it in the class.
CabacReader::CabacReader(const Slice& slice, const Sps& sps)
    : bits_(slice.data()), engine_(bits_), slice_type_(slice.header.slice_type), has_chroma_(sps.has_chroma()) {
    const SliceHeader& header = slice.header;
    const CabacContexts states =
        initial_cabac_contexts(slice_type_ == SliceType::kI, header.cabac_init_idc, header.slice_qp);
    std::ranges::transform(states, contexts_.begin(), make_cabac_context);
    // Rejects a bad start of the data before a bin is decided; end_pcm() makes the same test on
    // its new engine.
    if (!engine_.in_range()) reject_slice();
}

// Tables 9-36 and 9-37
unsigned CabacReader::mb_type(const Neighbourhood& around) {
    CabacEngine engine = engine_;
    unsigned type;
    if (slice_type_ == SliceType::kB) {
        type = b_mb_type(engine, around);
    } else if (slice_type_ == SliceType::kP) {
        type = p_mb_type(engine);
    } else {
        // An unavailable neighbour doesn't raise the context, whatever its kind says.
        const auto not_nxn = [](const Macroblock* mb) {
            return mb->is_available() && mb->kind != MacroblockKind::kIntraNxN;
        };
        const int first_bin_context = ctx::kMbTypeI + not_nxn(around.left) + not_nxn(around.above);
        // The base lies 2 above kMbTypeI because the first bin alone occupies three contexts here;
        // as a suffix in P and B slices it has one.
        type = intra_mb_type(engine, first_bin_context, ctx::kMbTypeI + 2, true);
    }
    engine_ = engine;
    return type;
}

/// The later bins use contexts above `base`; I slices give two more of them one of their own.
unsigned CabacReader::intra_mb_type(CabacEngine& engine, int first_bin_context, int base, bool in_intra_slice) {
    if (!decision(engine, first_bin_context)) return mb_type::kIntraNxN;
    // After this bin the samples follow as raw bits, so begin_pcm() has to come before any further
    // bin.
    if (engine.terminate()) return mb_type::kPcm;
    const int own = in_intra_slice;
    // The result is 1 + 12 * a + 4 * b + c, with a from 0 to 1, b from 0 to 2 and c from 0 to 3,
    // thus 1 to 24. After the terminate bin, the bins 1, 1, 0, 1, 0 give 1 + 12 + 4 + 2 + 0 = 19.
    unsigned type = 1 + 12 * decision(engine, base + 1);
    if (decision(engine, base + 2)) type += 4 + 4 * decision(engine, base + 2 + own);
    type += 2 * decision(engine, base + 3 + own);
    return type + decision(engine, base + 3 + 2 * own);
}

// Intra types are numbered on from the end of the P table. Otherwise the two bins after the first
// map 00 to 0, 11 to 1, 10 to 2 and 01 to 3, and the middle bin also selects the context of the
// last.
unsigned CabacReader::p_mb_type(CabacEngine& engine) {
    if (decision(engine, ctx::kMbTypeP))
        return mb_type::kP.size() + intra_mb_type(engine, ctx::kMbTypePSuffix, ctx::kMbTypePSuffix, false);
    const int halves = decision(engine, ctx::kMbTypeP + 1);
    const int last_bin = decision(engine, ctx::kMbTypeP + 2 + halves);
    return halves ? 2 - last_bin : 3 * last_bin;
}

unsigned CabacReader::b_mb_type(CabacEngine& engine, const Neighbourhood& around) {
    constexpr int kLaterBins = ctx::kMbTypeB + 5;
    // Relies on the order of MacroblockKind: the kinds before kDirect raise the context.
    const auto not_direct = [](const Macroblock* mb) { return mb->kind < MacroblockKind::kDirect; };
    if (!decision(engine, ctx::kMbTypeB + not_direct(around.left) + not_direct(around.above))) return mb_type::kBDirect;
    if (!decision(engine, ctx::kMbTypeB + 3)) return 1 + decision(engine, kLaterBins);
    unsigned bins = decision(engine, ctx::kMbTypeB + 4);
    for (int i = 0; i < 3; ++i) bins = bins << 1 | decision(engine, kLaterBins);
    // Four bins below 8 are complete and give the types 3 to 10.
    if (bins < 0b1000) return 3 + bins;
    switch (bins) {
        case 0b1101: return mb_type::kB.size() + intra_mb_type(engine, ctx::kMbTypeBSuffix, ctx::kMbTypeBSuffix, false);
        case 0b1110: return 11;
        case 0b1111: return 22;
        // The prefixes 8 to 12 take a fifth bin and fill the types 12 to 21, between the two
        // singled out above: 1010 and then 1 make 21, and 21 - 4 = 17.
        default: return (bins << 1 | decision(engine, kLaterBins)) - 4;
    }
}

// Table 9-38
unsigned CabacReader::sub_mb_type() {
    CabacEngine engine = engine_;
    const unsigned type = sub_mb_type(engine);
    engine_ = engine;
    return type;
}

// In P slices 1 gives 0, 00 gives 1, 011 gives 2 and 010 gives 3. In B slices the bins 110 lead to
// types 3 to 6, 1110 to 7 to 10, and 1111 to 11 or 12; for example 111010 is 3 + 4 + 2 + 0 = 9.
unsigned CabacReader::sub_mb_type(CabacEngine& engine) {
    if (slice_type_ == SliceType::kP) {
        if (decision(engine, ctx::kSubMbTypeP)) return 0;
        if (!decision(engine, ctx::kSubMbTypeP + 1)) return 1;
        return 3 - decision(engine, ctx::kSubMbTypeP + 2);
    }
    constexpr int kLaterBins = ctx::kSubMbTypeB + 3;
    if (!decision(engine, ctx::kSubMbTypeB)) return 0;
    if (!decision(engine, ctx::kSubMbTypeB + 1)) return 1 + decision(engine, kLaterBins);
    unsigned type = 3;
    if (decision(engine, ctx::kSubMbTypeB + 2)) {
        if (decision(engine, kLaterBins)) return 11 + decision(engine, kLaterBins);
        type += 4;
    }
    type += 2 * decision(engine, kLaterBins);
    return type + decision(engine, kLaterBins);
}

BitReader& CabacReader::begin_pcm() {
    // The reader doesn't follow the engine while bins are decided, so it is moved to the engine's
    // position first. Aligning before that would align the wrong place.
    bits_.seek(engine_.position());
    bits_.align();
    return bits_;
}

void CabacReader::rem_intra_pred_modes(std::span<int8_t> modes) {
    CabacEngine engine = engine_;
    // Each element has a context of its own, which stays in a register: through memory, each bin would wait for the
    // store of the one before.
    CabacContext flag = contexts_[ctx::kPrevIntraPredModeFlag], remaining = contexts_[ctx::kRemIntraPredMode];
    for (int8_t& mode : modes) {
        if (engine.decision(flag)) {
            mode = -1;
            continue;
        }
        int bits = 0;
        // The lowest bit comes first: the bins 1, 1, 0 give 3.
        for (int bit = 0; bit < 3; ++bit) bits |= engine.decision(remaining) << bit;
        mode = static_cast<int8_t>(bits);
    }
    contexts_[ctx::kPrevIntraPredModeFlag] = flag;
    contexts_[ctx::kRemIntraPredMode] = remaining;
    engine_ = engine;
}

unsigned CabacReader::intra_chroma_pred_mode(const Neighbourhood& around) {
    const int increment = (around.left->intra_chroma_mode != 0) + (around.above->intra_chroma_mode != 0);
    CabacEngine engine = engine_;
    unsigned mode = decision(engine, ctx::kIntraChromaPredMode + increment);
    // A unary code cut off at 3: a mode of 2 after this line means that both bins were 1, and only
    // then is there a third.
    if (mode != 0) mode += decision(engine, ctx::kIntraChromaPredMode + 3);
    if (mode == 2) mode += decision(engine, ctx::kIntraChromaPredMode + 3);
    engine_ = engine;
    return mode;
}

unsigned CabacReader::ref_idx(const Macroblock& mb, const Neighbourhood& around, int list, int block, int list_size) {
    const auto coded_above_zero = [&](BlockRef at) {
        // The index of a direct block counts as zero for the context. The comparison gives 0 or 1,
        // so the mask keeps just the lowest bit of the shifted flags.
        return (at.mb.motion[list].ref_idx[at.block] > 0) & ~(at.mb.direct_blocks >> at.block);
    };
    const int increment =
        coded_above_zero(around.left_of(mb, block)) + 2 * coded_above_zero(around.above_of(mb, block));
    CabacEngine engine = engine_;
    int index = 0;
    // The second bin takes context 4, and all later ones context 5.
    if (engine.decision(contexts_[ctx::kRefIdx + increment])) {
        index = 1;
        // The count may reach `list_size`, one past the last valid index, which lets the caller
        // notice a damaged value: with a list of 2, the bins 1, 1 return 2 without a third bin.
        if (index < list_size && engine.decision(contexts_[ctx::kRefIdx + 4]))
            index = count_ones(engine, contexts_[ctx::kRefIdx + 5], 2, list_size);
    }
    engine_ = engine;
    return index;
}

MotionVector CabacReader::mvd(const Macroblock& mb, const Neighbourhood& around, int list, int block) {
    const auto size_at = [&](BlockRef at) { return at.mb.motion[list].mvd[at.block]; };
    const DifferenceSize left = size_at(around.left_of(mb, block)), above = size_at(around.above_of(mb, block));
    CabacEngine engine = engine_;
    // Both components are read in statements of their own, since x must come off the engine before
    // y.
    const int x = read_mvd_component(engine, &contexts_[ctx::kMvdX], left.x + above.x);
    const int y = read_mvd_component(engine, &contexts_[ctx::kMvdY], left.y + above.y);
    engine_ = engine;
    return MotionVector::of(x, y);
}

int CabacReader::coded_block_pattern(const Macroblock&, const Neighbourhood& around) {
    CabacEngine engine = engine_;
    const int left = around.left->coded_block_pattern, above = around.above->coded_block_pattern;
    // The arguments hold, in their lowest bit, whether the quadrants to the left and above are coded.
    const auto luma_bin = [&](int left_bit, int above_bit) {
        // A quadrant that isn't coded raises the context, by 1 on the left and by 2 above.
        return engine.decision(contexts_[ctx::kCodedBlockPatternLuma + (~left_bit & 1) + 2 * (~above_bit & 1)]);
    };
    // Bits 0 to 3 are the quadrants top left, top right, bottom left and bottom right. The first
    // borders on bit 1 of the left macroblock and bit 2 of the one above; later ones also look at
    // bits already in `pattern`, so the order is fixed.
    int pattern = luma_bin(left >> 1, above >> 2);
    pattern |= luma_bin(pattern, above >> 3) << 1;
    pattern |= luma_bin(left >> 3, pattern) << 2;
    pattern |= luma_bin(pattern >> 2, pattern >> 1) << 3;

    const auto chroma_exceeds = [&](int level) {
        // The part above bit 3 is 0, 1 or 2 for chroma. The first bin asks whether it exceeds 0,
        // the second whether it exceeds 1, with four contexts for each.
        const int increment = 4 * level + (left >> 4 > level) + 2 * (above >> 4 > level);
        return engine.decision(contexts_[ctx::kCodedBlockPatternChroma + increment]);
    };
    if (has_chroma_ && chroma_exceeds(0)) pattern |= 16 << chroma_exceeds(1);
    engine_ = engine;
    return pattern;
}

int CabacReader::mb_qp_delta(bool previous_was_nonzero) {
    // Bounds the loop on damaged data; the results then stay within -64 to 64, and the caller
    // narrows them further.
    constexpr int kLongestCode = 128;
    CabacEngine engine = engine_;
    int code = 0;
    // The second bin takes context 2, and all later ones context 3.
    if (engine.decision(contexts_[ctx::kMbQpDelta + previous_was_nonzero])) {
        code = 1;
        if (engine.decision(contexts_[ctx::kMbQpDelta + 2]))
            code = count_ones(engine, contexts_[ctx::kMbQpDelta + 3], 2, kLongestCode);
    }
    engine_ = engine;
    // Odd codes are positive and even ones are not: 1, 2, 3, 4 become 1, -1, 2, -2.
    return code & 1 ? (code + 1) / 2 : -(code / 2);
}

}  // namespace kvx::h264
