/*
 * Smooths the block edges of a reconstructed picture in place, one row of macroblocks or
 * macroblock pairs per call. For a macroblock, the mode and thresholds of its slice are taken up
 * first, then edge strengths are derived, and the sample kernels run with thresholds found from
 * the QPs on both sides of an edge. Plain 4:2:0 pictures hand both directions to one kernel call;
 * the others go direction by direction, which is where mixed frame and field neighbours and
 * lossless macroblocks are dealt with. Vertical edges come before horizontal ones and macroblocks
 * go from left to right, since later filtering reads samples that earlier filtering changed.
 */
#include "media/h264dec/reconstruction/deblocker.h"

#include "media/h264dec/reconstruction/boundary_strength.h"

namespace kvx::h264 {
namespace {

using dsp::kHorizontalEdges;
using dsp::kVerticalEdges;

/// A copy of the samples of a macroblock.
template <typename Sample>
class SavedMacroblock {
public:
    // Remembers where the samples came from as well as their values, so `restore` must follow a
    // `save` on the same object and be given the same canvas.
    void save(const PictureCanvas<Sample>& canvas, const SampleArrays<Sample>& source) {
        source_ = source;
        for_each_row(canvas, [](Sample* row, Sample* copy, int width) { std::copy_n(row, width, copy); });
    }
    void restore(const PictureCanvas<Sample>& canvas) {
        for_each_row(canvas, [](Sample* row, Sample* copy, int width) { std::copy_n(copy, width, row); });
    }

private:
    template <typename Visit>
    void for_each_row(const PictureCanvas<Sample>& canvas, Visit visit) {
        for (int component = 0; component < 3; ++component)
            for (int y = 0; y < canvas.height(component); ++y)
                visit(source_.plane(component).row(y), copies_[component][y], canvas.width(component));
    }

    // A view into the picture, not a copy: `restore` writes back through it.
    SampleArrays<Sample> source_;
    // Sized for a 4:4:4 chroma plane; smaller chroma blocks fill the upper left corner.
    Sample copies_[3][16][16];
};

}  // namespace

// Rebuilds the tables for the offsets of `slice`. The chroma bit depth is not part of the
// comparison below, so one object must be used with one depth throughout.
void DeblockingThresholds::use(const Slice& slice, int chroma_bit_depth) {
    const auto [cb_offset, cr_offset] = slice.pps->chroma_qp_index_offset;
    const std::array offsets = {slice.header.filter_offset_a, slice.header.filter_offset_b, cb_offset, cr_offset};
    // The first element of `offsets_` starts as INT_MAX, which no slice offset equals, so the
    // first call builds the tables.
    if (offsets == offsets_) return;
    offsets_ = offsets;
    // High bit depths have negative QPs, so the tables are indexed from kMinQp, which lands at 0.
    for (int qp = kMinQp; qp <= kMaxQp; ++qp) {
        by_average_qp_[qp - kMinQp] =
            dsp::edge_thresholds(qp, slice.header.filter_offset_a, slice.header.filter_offset_b);
        // Cb and Cr have offsets of their own. The two sides of a chroma edge are mapped through
        // this table one by one, and `of` averages the mapped values, not the luma QPs.
        chroma_qp_[0][qp - kMinQp] = static_cast<int8_t>(chroma_qp(qp, cb_offset, chroma_bit_depth));
        chroma_qp_[1][qp - kMinQp] = static_cast<int8_t>(chroma_qp(qp, cr_offset, chroma_bit_depth));
    }
    // Has to come last: `of` reads both tables filled above.
    for (int component = 0; component < 3; ++component)
        for (int qp = kMinQp; qp <= kMaxQp; ++qp) within_[component][qp - kMinQp] = of(component, qp, qp);
}

// Keeps references to the picture and the grid, which must outlive this object. The last two flags
// are computed from members, so those have to be declared ahead of them.
template <typename Sample>
Deblocker<Sample>::Deblocker(const CodedPicture& picture, const MacroblockGrid& grid)
    : kernels_(dsp::kernels<Sample>().deblocking),
      picture_(picture),
      grid_(grid),
      layout_(picture.frame->layout()),
      canvas_(picture, *picture.frame),
      mbaff_(picture.mbaff),
      may_be_lossless_(picture.sps->qpprime_y_zero_transform_bypass_flag),
      has_full_chroma_(layout_.chroma_format == ChromaFormat::k422 || layout_.chroma_format == ChromaFormat::k444),
      in_one_pass_(!mbaff_ && !may_be_lossless_ && layout_.chroma_format == ChromaFormat::k420) {}

template <typename Sample>
void Deblocker<Sample>::filter_row(int row) {
    if (in_one_pass_) [[likely]]
        return filter_row_in_one_pass(row);
    // In MBAFF a row is a row of pairs: row 3 covers macroblock rows 6 and 7. Otherwise both
    // bounds equal `row`.
    const int first = row << mbaff_, last = first + mbaff_;
    // Both macroblocks of a pair are finished before the next pair to the right, which filters its
    // left edge against either of them.
    for (int x = 0; x < layout_.width_in_mbs; ++x)
        for (int y = first; y <= last; ++y) filter_macroblock({x, y});
}

/// The records and the samples of a row are walked along it, rather than found anew for each macroblock.
template <typename Sample>
void Deblocker<Sample>::filter_row_in_one_pass(int row) {
    const Macroblock* mb = grid_.row(row);
    // Read for row > 0 alone; the test of `row` below comes ahead of the access.
    const Macroblock* above = grid_.row(row - 1);
    SampleArrays<Sample> target = canvas_.macroblock({0, row}, false);
    const int chroma_width = canvas_.width(1);
    for (int x = 0; x < layout_.width_in_mbs; ++x, ++mb, ++above) {
        if (uses_filter(*mb)) {
            // `uses_filter` must have run for this macroblock, because `shares_edge` depends on
            // the mode it sets.
            const Macroblock* const left = x > 0 && shares_edge(*mb, mb[-1]) ? mb - 1 : nullptr;
            const Macroblock* const upper = row > 0 && shares_edge(*mb, *above) ? above : nullptr;
            filter_both_directions(*mb, left, upper, target);
        }
        // The sample pointers move on for unfiltered macroblocks too, to stay in step with `mb`.
        target.luma.data += 16;
        target.chroma.cb += chroma_width;
        target.chroma.cr += chroma_width;
    }
}

/// Takes up the mode and thresholds of the macroblock's slice. Returns whether its edges are filtered.
template <typename Sample>
[[gnu::always_inline]] inline bool Deblocker<Sample>::uses_filter(const Macroblock& mb) {
    // Neighbouring macroblocks mostly share a slice, so the lookup is repeated just when the slice
    // number changes. The initial state, kConcealed with kOff, already agrees with what the lookup
    // gives for a concealed macroblock.
    if (mb.slice != slice_) {
        slice_ = mb.slice;
        // kConcealed is not an index into the slices, so it is tested before the array is
        // accessed.
        mode_ = slice_ == Macroblock::kConcealed ? Deblocking::kOff : picture_.slices[slice_].header.deblocking;
        // A slice with filtering off leaves the old thresholds in place. They are not used until a
        // filtering slice calls `use`, which may then find them still fitting.
        if (mode_ != Deblocking::kOff) thresholds_.use(picture_.slices[slice_], layout_.bit_depth_chroma);
    }
    return mode_ != Deblocking::kOff;
}

template <typename Sample>
[[gnu::always_inline]] inline void Deblocker<Sample>::filter_macroblock(MacroblockPosition at) {
    const Macroblock& mb = grid_.at(at.x, at.y);
    if (!uses_filter(mb)) return;
    const SampleArrays<Sample> target = canvas_.macroblock(at, mb.field);
    // The flag belongs to the whole sequence; which macroblocks are in fact lossless is found out
    // one by one in `filter_keeping_lossless`.
    if (may_be_lossless_) [[unlikely]] {
        filter_keeping_lossless<kVerticalEdges>(mb, at, target);
        filter_keeping_lossless<kHorizontalEdges>(mb, at, target);
    } else {
        filter_direction<kVerticalEdges>(mb, at, target);
        filter_direction<kHorizontalEdges>(mb, at, target);
    }
}

/// Outside MBAFF no neighbour is of the other kind; with no samples kept as they were, the strengths and thresholds of
/// both directions are known before any sample changes, and one kernel call filters the vertical edges and then the
/// horizontal ones. `left` and `upper` are null where that edge is not filtered.
template <typename Sample>
[[gnu::always_inline]] inline void Deblocker<Sample>::filter_both_directions(const Macroblock& mb,
                                                                             const Macroblock* left,
                                                                             const Macroblock* upper,
                                                                             const SampleArrays<Sample>& target) {
    dsp::MacroblockFiltering filtering;
    const uint32_t vertical = strengths_of<kVerticalEdges>(mb, left, filtering.strengths[kVerticalEdges]);
    const uint32_t horizontal = strengths_of<kHorizontalEdges>(mb, upper, filtering.strengths[kHorizontalEdges]);
    // One bit per direction, at the position of its enumerator. The comparison is needed because
    // the ORed strengths can be any non-zero word.
    filtering.directions = (vertical != 0) << kVerticalEdges | (horizontal != 0) << kHorizontalEdges;
    if (filtering.directions == 0) return;
    // Thresholds are filled in just for directions whose bit is set. Without a neighbour the
    // macroblock's own QP is used for both sides, which makes the outer thresholds equal to the
    // inner ones.
    if (vertical != 0) set_thresholds<kVerticalEdges>(filtering, mb.qp, (left ? *left : mb).qp);
    if (horizontal != 0) set_thresholds<kHorizontalEdges>(filtering, mb.qp, (upper ? *upper : mb).qp);
    kernels_.macroblock(target.luma, target.chroma, filtering, layout_.bit_depth_luma, layout_.bit_depth_chroma);
}

/// Returns the strengths ORed as words, which is 0 where no edge is filtered.
template <typename Sample>
template <dsp::EdgeDirection Direction>
[[gnu::always_inline]] inline uint32_t Deblocker<Sample>::strengths_of(const Macroblock& mb,
                                                                       const Macroblock* neighbour,
                                                                       dsp::MacroblockStrengths& strengths) const {
    // Callers pass uninitialised strengths, and edges skipped below must read as 0.
    strengths = {};
    // A macroblock that is not intra, has no coded blocks and is predicted whole has one motion
    // and no residual, so its inner edges would come out at 0 and their derivation is skipped.
    uint32_t filtered = 0;
    if (neighbour) {
        strengths[0] = BoundaryStrength<Direction>::of_outer_edge(*neighbour, mb);
        // The four strengths of an edge fill one 32-bit word, so a single non-zero strength, as in
        // {0, 0, 2, 0}, makes the word non-zero.
        filtered = std::bit_cast<uint32_t>(strengths[0]);
    }
    // The odd edges of an 8x8 transform are filtered only in chroma planes as tall or wide as the luma's.
    if (mb.is_intra() || mb.coded_blocks != 0 || mb.partitioning != Partitioning::kWhole)
        filtered |= BoundaryStrength<Direction>::of_inner_edges(mb, strengths, mb.transform_8x8 && !has_full_chroma_);
    return filtered;
}

template <typename Sample>
[[gnu::always_inline]] inline dsp::MacroblockThresholds Deblocker<Sample>::thresholds_of(int component, int qp,
                                                                                         int neighbour_qp) const {
    // Outer edge first, then inner edges. With luma QPs of 30 here and 27 next door, the outer
    // edge uses the entry for (27 + 30 + 1) >> 1 = 29 and the inner edges the one for 30.
    return {thresholds_.of(component, neighbour_qp, qp), thresholds_.within(component, qp)};
}

template <typename Sample>
template <dsp::EdgeDirection Direction>
[[gnu::always_inline]] inline void Deblocker<Sample>::set_thresholds(dsp::MacroblockFiltering& filtering, int qp,
                                                                     int neighbour_qp) const {
    filtering.luma[Direction] = thresholds_of(0, qp, neighbour_qp);
    filtering.cb[Direction] = thresholds_of(1, qp, neighbour_qp);
    filtering.cr[Direction] = thresholds_of(2, qp, neighbour_qp);
}

template <typename Sample>
template <dsp::EdgeDirection Direction>
[[gnu::always_inline]] inline void Deblocker<Sample>::filter_direction(const Macroblock& mb, MacroblockPosition at,
                                                                       const SampleArrays<Sample>& target) {
    // Not a plain lookup: where frame and field macroblocks meet, these calls filter the outer
    // edge themselves and return null. The inner edges are then filtered after it, as in the
    // ordinary case.
    const Macroblock* const neighbour =
        Direction == kVerticalEdges ? left_neighbour(mb, at, target) : upper_neighbour(mb, at, target);
    dsp::MacroblockStrengths strengths;
    if (strengths_of<Direction>(mb, neighbour, strengths) != 0)
        filter_edges<Direction>(target, strengths, mb.transform_8x8, mb.qp, (neighbour ? *neighbour : mb).qp);
}

/// The samples of lossless macroblocks stay as they are, also where the other side of their edge is filtered.
template <typename Sample>
template <dsp::EdgeDirection Direction>
void Deblocker<Sample>::filter_keeping_lossless(const Macroblock& mb, MacroblockPosition at,
                                                const SampleArrays<Sample>& target) {
    // Room for the most that can be saved: two macroblocks per turn of the loop below, which runs
    // twice in MBAFF.
    std::array<SavedMacroblock<Sample>, 4> saved;
    size_t saved_count = 0;
    const auto save_if_lossless = [&](int x, int y) {
        if (x < 0 || y < 0) return;
        const Macroblock& other = grid_.at(x, y);
        // Lossless means the lowest QP of the bit depth: 0 for 8 bits, -12 for 10 bits. PCM
        // macroblocks are excluded by kind and so are filtered even at that QP.
        if (other.kind != MacroblockKind::kPcm && other.qp == -qp_bit_depth_offset(layout_.bit_depth_luma))
            saved[saved_count++].save(canvas_, canvas_.macroblock({x, y}, other.field));
    };
    // In MBAFF the whole current pair and the whole pair to the left or above are looked at, as
    // filtering may reach either macroblock of a pair. For at.y = 5 these are rows 4 and 5, and
    // above them rows 3 and 2.
    const int top_row = mbaff_ ? at.y & ~1 : at.y;
    for (int i = 0; i <= int{mbaff_}; ++i) {
        save_if_lossless(at.x, top_row + i);
        Direction == kVerticalEdges ? save_if_lossless(at.x - 1, top_row + i) : save_if_lossless(at.x, top_row - 1 - i);
    }
    filter_direction<Direction>(mb, at, target);
    // Done after each direction rather than once at the end, so that the horizontal edges are
    // filtered from the unchanged lossless samples.
    for (size_t i = 0; i < saved_count; ++i) saved[i].restore(canvas_);
}

template <typename Sample>
bool Deblocker<Sample>::shares_edge(const Macroblock& mb, const Macroblock& neighbour) const {
    // The mode of the current macroblock's slice decides, not the neighbour's. Modes other than
    // kAllEdges stop at slice boundaries.
    return mode_ == Deblocking::kAllEdges || neighbour.slice == mb.slice;
}

/// The macroblock across the left edge. Null when that edge is not to be filtered, or is dealt with here.
template <typename Sample>
[[gnu::always_inline]] inline const Macroblock* Deblocker<Sample>::left_neighbour(const Macroblock& mb,
                                                                                  MacroblockPosition at,
                                                                                  const SampleArrays<Sample>& target) {
    const Macroblock& left = grid_.at(at.x - 1, at.y);
    if (at.x == 0 || !shares_edge(mb, left)) return nullptr;
    // Two macroblocks of the same kind face each other row by row, so the ordinary kernels can
    // take this edge.
    if (left.field == mb.field) return &left;
    filter_mixed_left_edge(mb, at, target);
    return nullptr;
}

/// The same for the top edge.
template <typename Sample>
[[gnu::always_inline]] inline const Macroblock* Deblocker<Sample>::upper_neighbour(const Macroblock& mb,
                                                                                   MacroblockPosition at,
                                                                                   const SampleArrays<Sample>& target) {
    const bool in_field_pair = mbaff_ && mb.field;
    // A field macroblock looks past its own pair, as its lines interleave with those of its
    // partner: at.y = 4 and 5 both give 3, the lower macroblock of the pair above. A frame
    // macroblock looks one row up, which for 5 is its partner, 4.
    const int y = (in_field_pair ? at.y & ~1 : at.y) - 1;
    const Macroblock& above = grid_.at(at.x, y);
    if (y < 0 || !shares_edge(mb, above)) return nullptr;
    if (!mbaff_ || !above.field) return &above;
    // Field above field: the neighbour is the macroblock of the same parity, so 4 meets 2 and 5
    // meets 3.
    if (in_field_pair) return &grid_.at(at.x, at.y - 2);
    filter_edge_below_field_pair(mb, at, target);
    return nullptr;
}

/// A frame macroblock meets each field of the pair above with its own lines of that parity.
template <typename Sample>
void Deblocker<Sample>::filter_edge_below_field_pair(const Macroblock& mb, MacroblockPosition at,
                                                     const SampleArrays<Sample>& target) {
    for (int parity = 0; parity < 2; ++parity) {
        // Reached for the upper macroblock of a frame pair, because the lower one has a frame
        // macroblock above it. For at.y = 4 the two field macroblocks are 2 and 3.
        const Macroblock& field_mb = grid_.at(at.x, at.y - 2 + parity);
        // The three edges not named are zero, so this filters the top edge alone and the transform
        // flag passed below makes no difference.
        const dsp::MacroblockStrengths strengths = {BoundaryStrength<kHorizontalEdges>::of_outer_edge(field_mb, mb)};
        filter_edges<kHorizontalEdges>(target.field(parity), strengths, false, mb.qp, field_mb.qp);
    }
}

// The left edge where one pair is frame and the other field. The 16 luma rows here face both
// macroblocks of the left pair, eight rows each, with separate strengths and QPs.
template <typename Sample>
void Deblocker<Sample>::filter_mixed_left_edge(const Macroblock& mb, MacroblockPosition at,
                                               const SampleArrays<Sample>& target) {
    // The choice goes by the height of the chroma block, so 4:4:4, also 16 rows tall, takes the
    // 4:2:2 kernel.
    const auto filter_chroma = kernels_.chroma_mixed[canvas_.height(1) == 8 ? dsp::kChroma420 : dsp::kChroma422];
    for (int half = 0; half < 2; ++half) {
        const Macroblock& left = grid_.at(at.x - 1, (at.y & ~1) + half);
        const dsp::EdgeStrengths strengths = strengths_of_mixed_edge(left, half, mb, at.y & 1);
        const auto facing_rows = [&](int component) {
            // A field macroblock spans the height of the pair, so its upper 8 luma rows face the
            // upper frame macroblock and its lower 8 the lower one. A frame macroblock faces the
            // two fields with alternate rows: even ones for half 0, odd ones for half 1.
            return mb.field ? target.plane(component).at(0, half * canvas_.height(component) / 2)
                            : target.field(half).plane(component);
        };
        kernels_.luma_mixed(facing_rows(0), strengths, thresholds_.of(0, left.qp, mb.qp), layout_.bit_depth_luma);
        for (int component = 1; component < 3 && layout_.has_chroma(); ++component)
            filter_chroma(facing_rows(component), strengths, thresholds_.of(component, left.qp, mb.qp),
                          layout_.bit_depth_chroma);
    }
}

template <typename Sample>
template <dsp::EdgeDirection Direction>
[[gnu::always_inline]] inline void Deblocker<Sample>::filter_edges(const SampleArrays<Sample>& target,
                                                                   const dsp::MacroblockStrengths& strengths,
                                                                   bool transform_8x8, int qp, int neighbour_qp) {
    const auto thresholds = [&](int component) { return thresholds_of(component, qp, neighbour_qp); };
    // Edge by edge: a copy of all four at once would load them across their four stores, and wait for them.
    const dsp::MacroblockStrengths even_edges = {strengths[0], {}, strengths[2], {}};
    // With an 8x8 transform luma has no block edge at samples 4 and 12, so those strengths are
    // blanked for this call. The chroma calls below still get the full set.
    kernels_.luma[Direction](target.luma, transform_8x8 ? even_edges : strengths, thresholds(0),
                             layout_.bit_depth_luma);

    const ChromaFormat format = layout_.chroma_format;
    // Monochrome matches neither branch and ends after luma.
    if (format == ChromaFormat::k420 || format == ChromaFormat::k422) {
        kernels_.chroma[format == ChromaFormat::k420 ? dsp::kChroma420 : dsp::kChroma422][Direction](
            target.chroma, strengths, thresholds(1), thresholds(2), layout_.bit_depth_chroma);
    } else if (format == ChromaFormat::k444) {
        filter_chroma_444<Direction>(target.chroma, strengths, thresholds(1), thresholds(2));
    }
}

/// As two 4:2:2 macroblocks side by side.
template <typename Sample>
template <dsp::EdgeDirection Direction>
void Deblocker<Sample>::filter_chroma_444(const dsp::ChromaBlocks<Sample>& target,
                                          const dsp::MacroblockStrengths& strengths, dsp::MacroblockThresholds cb,
                                          dsp::MacroblockThresholds cr) {
    for (int half = 0; half < 2; ++half) {
        dsp::MacroblockStrengths own{};
        if constexpr (Direction == kVerticalEdges) {
            // The luma-sized plane has vertical edges at columns 0, 4, 8 and 12. The left half
            // takes the first two and the right half the others, placed at the indices 0 and 2 of
            // an 8-wide block.
            own[0] = strengths[2 * half];
            own[2] = strengths[2 * half + 1];
            // Column 8 is the first edge of the right half but lies inside the macroblock, so it
            // needs the inner thresholds. The parameters are copies, and the left half has already
            // used the real outer ones.
            if (half == 1) {
                cb.outer = cb.inner;
                cr.outer = cr.inner;
            }
        } else {
            // A half is 8 columns wide and so covers two of the four strengths of an edge; each is
            // given twice. The right half reads the strengths 2, 2, 3, 3.
            for (int edge = 0; edge < 4; ++edge)
                for (int quarter = 0; quarter < 4; ++quarter)
                    own[edge][quarter] = strengths[edge][2 * half + quarter / 2];
        }
        kernels_.chroma[dsp::kChroma422][Direction](target.at(8 * half, 0), own, cb, cr, layout_.bit_depth_chroma);
    }
}

// The header declares these two as extern templates, so their code has to be generated here.
template class Deblocker<uint8_t>;
template class Deblocker<uint16_t>;

}  // namespace kvx::h264
