/*
 * Produces the destination row by row from finished plans, with one of three strategies chosen by
 * `Resampler::create`. Nearest gathers samples straight from one source row. The separable filters
 * run horizontally into a ring of filtered rows and then combine these vertically, while `kSuper`
 * adds up boxes. `run` calls `start_picture` before the first row, and the separable form depends
 * on it for its kernels and an emptied ring. Scratch buffers belong to the object, so one
 * resampler must not run on two threads at once.
 */
#include "primitives/resize/resampler.h"

#include "primitives/memory/cache_lines.h"
#include "primitives/memory/checked_size.h"
#include "primitives/resize/row_kernels.h"
#include "primitives/resize/whole_taps.h"

namespace kvx::resize {
namespace {

/// Gathers the taps of `count` samples in the order of `gathered_position`. Surplus places repeat the last sample or
/// tap.
template <typename T>
ByteGather plan_gather(const ResamplePlan& plan, size_t count) {
    constexpr int kSampleBytes = sizeof(T);
    const int tap_count = plan.columns.tap_count;
    // Gathered runs are four taps wide, so the six taps of Lanczos need eight places. The two
    // surplus ones are filled but never weighted.
    const int places = tap_count > 4 ? round_up(tap_count, 4) : tap_count;
    const size_t last_sample = plan.columns.size() - 1;
    std::vector<int> offsets(count * places * kSampleBytes);
    for (size_t i = 0; i < count; ++i) {
        // Samples beyond the last planned one exist when `count` is padded; repeating a real
        // sample keeps their offsets inside the source row.
        const std::span<const Tap> taps = plan.columns.at(static_cast<int>(std::min(i, last_sample)));
        for (int t = 0; t < places; ++t) {
            int* bytes = &offsets[gathered_position(tap_count, count, i, t) * kSampleBytes];
            // Offsets count bytes: index 5 of a 16-bit row becomes bytes 10 and 11.
            for (int b = 0; b < kSampleBytes; ++b) bytes[b] = taps[std::min(t, tap_count - 1)].index * kSampleBytes + b;
        }
    }
    return {std::move(offsets), plan.source_width * kSampleBytes};
}

template <typename T>
class NearestResampler final : public Resampler<T> {
public:
    explicit NearestResampler(const ResamplePlan& plan)
        : Resampler<T>(plan), gather_(plan_gather<T>(plan, this->width())) {}

private:
    void make_row(Plane<const T> src, std::span<const Tap> source_rows, T* out) override {
        // Rows have a single source here, so the first tap is used and its weight ignored.
        gather_bytes(gather_, src.row(source_rows[0].index), out);
    }

    ByteGather gather_;
};

/// Filters each source row that is needed once, into a ring of as many rows as there are taps, and combines those.
template <typename Filter, typename T = typename Filter::Sample>
class SeparableResampler final : public Resampler<T> {
public:
    explicit SeparableResampler(const ResamplePlan& plan)
        : Resampler<T>(plan),
          padded_width_(round_up(this->width(), kRowGranule)),
          gather_(plan_gather<T>(plan, padded_width_)),
          gathered_(gather_.offsets.size() / sizeof(T) + kRowGranule),  // Vector loads reach a little further.
          column_weights_(kTaps * padded_width_),
          ring_(kTaps * padded_width_),
          source_row_bytes_(plan.source_width * sizeof(T)) {
        // The plan keeps the taps of a sample together, but the filters read one run of
        // `padded_width_` weights for each tap, so the order is turned round here.
        for (int i = 0; i < plan.columns.size(); ++i)
            for (int t = 0; t < kTaps; ++t)
                column_weights_[t * padded_width_ + i] = Filter::weight(plan.columns.at(i)[t].weight);
        // The repeating and whole-number forms exist for 8-bit samples with four taps. Other
        // filters keep an empty `repeating_` and no `whole_`, and so take the general paths.
        if constexpr (std::is_same_v<Filter, FloatFilter<uint8_t, RepeatingGroups::kTaps>>) {
            repeating_ = find_repeating_groups(gather_, column_weights_.data(), padded_width_, this->width());
            whole_ = plan_whole_taps(column_weights_.data(), padded_width_, plan.rows);
            if (whole_) whole_ring_.resize(kTaps * padded_width_);
        }
    }

private:
    static constexpr int kTaps = Filter::kTaps;
    using Weight = typename Filter::Weight;
    using Intermediate = typename Filter::Intermediate;

    void start_picture() override {
        kernels_ = row_kernels<Filter>();
        // No source row has the number -1, so each slot counts as empty. Without this, slot 0
        // would claim from the start to hold row 0, and a second picture would reuse rows of the
        // first.
        row_in_slot_.fill(-1);
    }

    void make_row(Plane<const T> src, std::span<const Tap> source_rows, T* out) override {
        // The answer cannot change within a picture, as it depends on the plan and on kernels set
        // in `start_picture`. That is why both rings can share `row_in_slot_`.
        if (sums_whole_taps()) return make_whole_row(src, source_rows, out);
        const Intermediate* rows[kTaps];
        Weight weights[kTaps];
        for (int t = 0; t < kTaps; ++t) {
            rows[t] = filtered_row(src, source_rows[t].index);
            weights[t] = Filter::weight(source_rows[t].weight);
        }
        // Rows from `gather_and_filter_row` may hold their samples as even and odd ones where
        // `repeating_` says so. This kernel is given `repeating_` too, and is used only on rows
        // filtered that way.
        if (kernels_.combine_filtered_rows && filters_gathered_taps()) {
            kernels_.combine_filtered_rows(repeating_, rows, weights, this->width(), out);
        } else {
            // Rows are filtered to the padded width but combined to the real one, so the padding
            // never reaches `out`.
            kernels_.combine_rows(rows, weights, this->width(), out);
        }
    }

    // The same scheme as the general path, but with 16-bit sums in a ring of their own. The bias
    // from the plan is handed to the vertical pass, which makes the final samples.
    void make_whole_row(Plane<const T> src, std::span<const Tap> source_rows, T* out) {
        const int16_t* rows[kTaps];
        int16_t weights[kTaps];
        for (int t = 0; t < kTaps; ++t) {
            rows[t] = ring_row(whole_ring_, src, source_rows[t].index, [&](const T* row, int16_t* sums) {
                kernels_.gather_and_sum_whole_taps(gather_, repeating_, row, *whole_, padded_width_, sums);
            });
            weights[t] = whole_weight(source_rows[t].weight);
        }
        kernels_.combine_whole_rows(rows, weights, whole_->bias, this->width(), out);
    }

    // A plan without windows has no shuffles for these kernels to use, so such rows are gathered
    // into `gathered_` first.
    bool filters_gathered_taps() const { return kernels_.gather_and_filter_row && gather_.windows_per_block > 0; }
    bool sums_whole_taps() const {
        return whole_ && kernels_.gather_and_sum_whole_taps && gather_.windows_per_block > 0;
    }

    /// The taps of one destination row are neighbours, so they never compete for a slot.
    const Intermediate* filtered_row(Plane<const T> src, int y) {
        return ring_row(ring_, src, y, [&](const T* row, Intermediate* filtered) {
            if (filters_gathered_taps()) {
                kernels_.gather_and_filter_row(gather_, repeating_, row, column_weights_.data(), padded_width_,
                                               filtered);
            } else {
                gather_bytes(gather_, row, gathered_.data());
                kernels_.filter_row(gathered_.data(), column_weights_.data(), padded_width_, filtered);
            }
        });
    }

    /// Source row `y` in its slot of `ring`, filtered there by `filter` unless it is there already.
    template <typename Row, typename RowFilter>
    const Row* ring_row(AlignedVector<Row>& ring, Plane<const T> src, int y, RowFilter filter) {
        // With four taps, rows 5 to 8 lie in slots 1, 2, 3 and 0. If the next destination row
        // needs 6 to 9, only row 9 is filtered, and it replaces row 5 in slot 1.
        const int slot = y % kTaps;
        Row* row = &ring[slot * padded_width_];
        if (row_in_slot_[slot] != y) {
            // Rows are filtered top to bottom, and the next one is read while this one is.
            if (y + 1 < src.height) prefetch_bytes(src.row(y + 1), source_row_bytes_);
            filter(src.row(y), row);
            // Noted after filtering, so that a slot is never marked with a row it does not hold
            // yet.
            row_in_slot_[slot] = y;
        }
        return row;
    }

    // Members are initialised in the order of declaration: the width must come before the plan and
    // the buffers, and `gather_` before `gathered_`, which takes its size from it.
    size_t padded_width_;
    ByteGather gather_;
    RepeatingGroups repeating_;
    AlignedVector<T> gathered_;
    AlignedVector<Weight> column_weights_;
    std::optional<WholeTaps> whole_;     ///< Where both passes sum exactly.
    AlignedVector<int16_t> whole_ring_;  ///< The rows of the passes of `whole_`.
    AlignedVector<Intermediate> ring_;
    std::array<int, kTaps> row_in_slot_{};
    RowKernels<Filter> kernels_;
    size_t source_row_bytes_;
};

/// Sums a box's rows and then its columns. Whole ratios have weights of 1, and so exact sums of integer samples.
template <typename T>
class BoxResampler final : public Resampler<T> {
public:
    explicit BoxResampler(const ResamplePlan& plan)
        : Resampler<T>(plan), columns_(plan.columns), area_factor_(plan.area_factor) {
        // Only the columns between the first and last tap are summed, so a small region of a wide
        // image costs no more than its own width. There must be at least one tap; an empty result
        // is turned away before a plan is made.
        const auto [first, last] = std::ranges::minmax(columns_.taps, {}, &Tap::index);
        first_column_ = first.index;
        column_sums_.resize(last.index - first.index + 1);
    }

private:
    using Sum = std::conditional_t<sizeof(T) == 2, double, float>;

    void make_row(Plane<const T> src, std::span<const Tap> source_rows, T* out) override {
        const std::span<Sum> sums = column_sums_;
        std::ranges::fill(sums, Sum{0});
        for (const Tap& tap : source_rows) {
            // The first weight of 0 ends a row's taps, and the source rows of later ones are not
            // read.
            if (tap.weight == 0) break;
            const T* row = src.row(tap.index) + first_column_;
            const auto weight = static_cast<Sum>(tap.weight);
            for (size_t i = 0; i < sums.size(); ++i) sums[i] += row[i] * weight;
        }
        const int count = columns_.size();
        for (int i = 0; i < count; ++i) {
            double sum = 0;
            // The row sums start at `first_column_`, so tap indexes are shifted by it.
            for (const Tap& tap : columns_.at(i)) sum += sums[tap.index - first_column_] * tap.weight;
            // At half size in both directions, samples 10, 20, 30 and 41 add up to 101; times 0.25
            // that is 25.25, stored as 25 in an integer type.
            out[i] = to_box_sample<T>(sum * area_factor_);
        }
    }

    AxisPlan columns_;
    double area_factor_;
    int first_column_;
    // `float` holds whole numbers exactly up to 2 to the power of 24. That is enough for 65793
    // rows of 255, but for just 256 rows of 65535, hence `double` for 16-bit samples.
    std::vector<Sum> column_sums_;
};

}  // namespace

template <typename T>
std::unique_ptr<Resampler<T>> Resampler<T>::create(const ResamplePlan& plan) {
    switch (plan.kind) {
        case Interpolation::kNearest: return std::make_unique<NearestResampler<T>>(plan);
        case Interpolation::kLinear: return std::make_unique<SeparableResampler<LinearFilter<T>>>(plan);
        case Interpolation::kSuper: return std::make_unique<BoxResampler<T>>(plan);
        case Interpolation::kLanczos: return std::make_unique<SeparableResampler<FloatFilter<T, 6>>>(plan);
        // The cubics share this form, since they differ in their planned weights and not in the
        // number of taps.
        default: return std::make_unique<SeparableResampler<FloatFilter<T, 4>>>(plan);
    }
}

template <typename T>
void Resampler<T>::run(Plane<const T> src, Plane<T> dst, PixelLayout layout) {
    start_picture();
    for (int y = 0; y < rows_.size(); ++y) {
        // If every sample of a pixel is a channel, the row can be made in place. Otherwise, as
        // with 3 channels in a step of 4, it is made aside and samples 0 to 2, 4 to 6 and so on
        // are copied, which leaves 3 and 7 alone.
        if (layout.channels == layout.step) {
            make_row(src, rows_.at(y), dst.row(y));
        } else {
            make_row(src, rows_.at(y), whole_row_.data());
            for (size_t i = 0; i < width(); i += layout.step)
                std::copy_n(&whole_row_[i], layout.channels, dst.row(y) + i);
        }
    }
}

// The templates are defined in this source file, so a further sample type needs its own line here
// to link.
template class Resampler<uint8_t>;
template class Resampler<uint16_t>;
template class Resampler<int16_t>;
template class Resampler<float>;

}  // namespace kvx::resize
