/*
 * Turns formulas into preset records, loads these as curves, and refits the curves when measured
 * samples arrive. Records are built once per process; CostModels::prepare picks those of each role
 * and hands them to load, which turns points into one line per interval. An update sorts samples
 * into intervals, fits a line for each in ascending order and lets finish join them into a curve
 * that never falls. Evaluation then needs one interval's slope and intercept. All of this shares
 * one convention: a negative first slope marks a row without a curve.
 */
#include "media/vc1/encoder/estimation/cost_models.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

namespace kvx::vc1 {
namespace {

/// So many samples of a row are remembered; older ones fade.
constexpr double kRemembered = 13500;
/// A row with less weight holds no curve.
constexpr double kLeastWeight = 10;
// The distance from a uniform row to its non-uniform twin, and also the last uniform row: doubled
// quantiser 2 has rows 1 and 37.
constexpr int kNonUniformRows = 36;
// Six leading values, 127 increments and the checksum, 134 in all.
constexpr int kRecordSize = kModelIntervals + 6;

// Falls from 1 at the centre to 0 at distance 1 and beyond, so intervals outside the bandwidth
// have no say in a fit. At 0.5 the weight is 0.875 cubed, about 0.67.
double tricube(double u) {
    const double magnitude = std::abs(u);
    if (magnitude >= 1) return 0;
    const double inner = 1 - magnitude * magnitude * magnitude;
    return inner * inner * inner;
}

/// The doubled quantiser of a row of the uniform half.
int quantiser_of_row(int row) {
    // The steps widen from 1 to 2 to 4: row 16 gives 17, row 17 gives 18, row 33 gives 50, row 34
    // gives 54 and row 36 gives 62.
    if (row <= 16) return row + 1;
    if (row <= 33) return 2 * (row - 17) + 18;
    return 54 + 4 * (row - 34);
}

struct FamilyPlan {
    std::array<int, kModelCount> roles;  ///< By position in the records, as `ModelRole` values; -1 ends the list.
    int first_row;
    int last_row;
};

/// One curve of a preset: the cost of a measurement `x` under the Lagrange multiplier of a doubled quantiser.
double preset_curve(ModelRole role, PresetFamily family, double lambda, double x) {
    // Fitted to the macroblocks of coded pictures: their cost grows with the SAD about half as fast as a bit's.
    const double sad_slope = lambda / 2 + 0.3;
    switch (role) {
        case kSadCost: return sad_slope * x;
        case kInterDistortion: return family == PresetFamily::kFull ? x : sad_slope / 2.5 * x;
        case kIntraDistortion: return family == PresetFamily::kFull ? x : sad_slope / 2.5 * x + 30 * lambda;
        case kVectorBits: return x == 0 ? 1 : 2 * std::log2(x + 1) + 1;
        default: return x;  // Bits to bits.
    }
}

// The width sets how far the points reach before evaluate has to extend the last line: 127 steps
// of 4 cover distances to 508, steps of 64 cover sums to 8128.
int preset_width(ModelRole role, PresetFamily family) {
    if (role == kVectorBits) return 4;
    if (role == kSadCost || family != PresetFamily::kFull) return 64;
    return 2;
}

std::vector<int32_t> make_records(PresetFamily family) {
    // The order must follow the values of PresetFamily, which index it. The third plan spans rows
    // 0 to 63, so it makes no records for rows 64 to 72.
    static constexpr FamilyPlan kPlans[] = {
        {{kInterDistortion, kSadCost, kVectorBits, kIntraDistortion, -1, -1}, 1, 72},
        {{kInterDistortion, kInterBits, kSadCost, kIntraBits, kIntraDistortion, -1}, 1, 72},
        {{kInterDistortion, kSadCost, kVectorBits, kIntraDistortion, -1, -1}, 0, 63},
    };
    const FamilyPlan& plan = kPlans[static_cast<int>(family)];
    std::vector<int32_t> records;
    for (const int role : plan.roles) {
        if (role < 0) break;
        for (int row = plan.first_row; row <= plan.last_row; ++row) {
            const bool uniform = row <= kNonUniformRows;
            const int quantiser = quantiser_of_row(uniform ? row : row - kNonUniformRows);
            const int scale = family == PresetFamily::kUnweighted ? 1 : uniform ? 10 : 35;
            // Grows with the square of the quantiser: 10 gives 10 in a uniform row, 35 in a
            // non-uniform one and 1 in the unweighted family.
            const double lambda = quantiser * quantiser * scale / 100.0;
            const auto model = static_cast<ModelRole>(role);
            const int width = preset_width(model, family);
            // Points are rounded, not increments, so rounding errors do not add up along the
            // curve.
            const auto y = [&](int j) {
                return static_cast<int32_t>(std::lround(preset_curve(model, family, lambda, j * width)));
            };
            // The first increment serves as the base, and later ones are stored as differences
            // from it. Vector bits at width 4 start with the points 1, 6 and 7, so the base is 5
            // and the first two extras are 0 and 7 - 6 - 5 = -4.
            const int32_t base = y(1) - y(0);
            std::array<int32_t, kRecordSize> record{preset_id(model), row, width, base, kModelIntervals, y(0)};
            for (int j = 0; j + 1 < kModelIntervals; ++j) record[6 + j] = y(j + 1) - y(j) - base;
            // Leaves out the id and the checksum's own slot, the same range that load adds up.
            record[kRecordSize - 1] = std::accumulate(record.begin() + 1, record.end() - 1, 0);
            records.insert(records.end(), record.begin(), record.end());
        }
    }
    return records;
}

}  // namespace

int regression_row(int doubled_quantiser, bool uniform) {
    // Every step has a row: one that no table names takes the nearest that does, the finer on a tie.
    int row = 0, best_distance = INT32_MAX;
    for (int candidate = 1; candidate <= kNonUniformRows; ++candidate) {
        const int distance = std::abs(quantiser_of_row(candidate) - doubled_quantiser);
        // The strict comparison keeps the earlier, finer row on a tie: 52 lies 2 from both 50 and
        // 54 and stays with row 33.
        if (distance < best_distance) {
            best_distance = distance;
            row = candidate;
        }
    }
    return row + (uniform ? 0 : kNonUniformRows);
}

// Record ids do not follow the order of ModelRole, so a role has to pass through this table before
// it is compared with a record's first value.
int preset_id(ModelRole role) {
    static constexpr int kIds[kModelCount] = {1, 0, 2, 5, 4, 3};
    return kIds[role];
}

// The first call builds all three families; the spans stay valid because the vectors are static
// and never change. Their order must match the enum values.
std::span<const int32_t> preset_records(PresetFamily family) {
    static const std::array<std::vector<int32_t>, 3> kRecords = {
        make_records(PresetFamily::kFast), make_records(PresetFamily::kFull), make_records(PresetFamily::kUnweighted)};
    return kRecords[static_cast<int>(family)];
}

// The interval count is held within 1 and the size of the row arrays. Every row starts without a
// curve, so evaluate returns its input until a load or an update succeeds.
RegressionModel::RegressionModel(int intervals) : intervals_(std::clamp(intervals, 1, kModelIntervals)) {
    rows_.resize(kQuantiserRows);
    for (Row& row : rows_) row.slope[0] = -1;
}

int RegressionModel::evaluate(int row_index, int64_t x) const {
    const Row& row = rows_[row_index];
    if (row.slope[0] < 0) return static_cast<int>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
    // Positions at or past the last interval's start use its line, however far out, and those at
    // or below zero use the first.
    int k = intervals_ - 1;
    if (x <= 0) {
        k = 0;
    } else if (x < int64_t{row.width} * k) {
        // x / width, from a product and one correction.
        k = static_cast<int>(static_cast<double>(x) * row.inverse_width);
        if (int64_t{k} * row.width > x)
            --k;
        else if (int64_t{k + 1} * row.width <= x)
            ++k;
    }
    const double y = static_cast<double>(x) * row.slope[k] + row.intercept[k];
    return static_cast<int>(std::clamp(std::trunc(y), 0.0, static_cast<double>(kNoCost)));
}

bool RegressionModel::load(std::span<const int32_t> record) {
    const int n = intervals_;
    if (std::ssize(record) < n + 6 || record[4] != n) return false;
    // Summed in 64 bits, so that damaged values cannot overflow. The checks on size, count, sum
    // and width all come before the first write to the row.
    if (std::accumulate(record.begin() + 1, record.begin() + n + 5, int64_t{0}) != record[n + 5]) return false;
    // Throws for a row outside the table instead of returning false; prepare filters such rows
    // beforehand.
    Row& row = rows_.at(record[1]);
    const int width = record[2], base = record[3];
    if (width <= 0) return false;
    row.width = width;
    row.inverse_width = 1.0 / width;
    double y = record[5];
    // Each step joins two neighbouring points. With width 4 and the points 1, 6 and 7, the first
    // line has slope 1.25 and intercept 1, the second slope 0.25 and intercept 6 - 0.25 * 4 = 5.
    for (int j = 0; j + 1 < n; ++j) {
        const double next = y + base + record[6 + j], x = static_cast<double>(j) * width;
        row.slope[j] = (next - y) / width;
        row.intercept[j] = y - row.slope[j] * x;
        row.mean_x[j] = x + width / 2.0;
        row.mean_y[j] = (y + next) / 2;
        // Each segment counts as one sample at its middle, so a preset weighs 127 samples in all
        // and real measurements soon outweigh it.
        row.count[j] = 1;
        y = next;
    }
    // There are n points but n - 1 segments, so the last interval continues the line before it. A
    // model of one interval is flat at y0.
    row.slope[n - 1] = n > 1 ? row.slope[n - 2] : 0;
    row.intercept[n - 1] = n > 1 ? row.intercept[n - 2] : y;
    row.mean_x[n - 1] = row.mean_y[n - 1] = row.count[n - 1] = 0;
    // A flat first segment would read as a row without a curve.
    row.slope[0] = std::max(row.slope[0], 0.0);
    return true;
}

void RegressionModel::update(int row_index, std::span<const int> x, std::span<const int> y) {
    const size_t count = std::min(x.size(), y.size());
    if (count == 0) return;
    Row& row = rows_[row_index];
    const int n = intervals_;
    if (row.slope[0] < 0) {
        // Chosen so that the largest sample fits: with 128 intervals, a maximum of 1000 gives 1000
        // / 128 + 1 = 8, and 1000 / 8 = 125 is still in range. Later updates keep this width while
        // the row has a curve.
        row.width = std::max(0, *std::max_element(x.begin(), x.begin() + count)) / n + 1;
        row.inverse_width = 1.0 / row.width;
        row.mean_x.fill(0);
        row.mean_y.fill(0);
        row.count.fill(0);
    } else {
        const double weight = std::accumulate(row.count.begin(), row.count.begin() + n, 0.0);
        // More new samples than are remembered leave none of the old ones.
        const double fading = std::max(0.0, (kRemembered - static_cast<double>(count)) / (weight + 0.01));
        if (fading < 1)
            for (int k = 0; k < n; ++k) row.count[k] *= fading;
        // Means become sums again so that samples can be added; this follows the fading, so sums
        // and counts shrink together.
        for (int k = 0; k < n; ++k) {
            row.mean_x[k] *= row.count[k];
            row.mean_y[k] *= row.count[k];
        }
    }
    for (size_t i = 0; i < count; ++i) {
        // Negative samples go to the first interval and those past the end to the last.
        const int k = std::clamp(x[i] / row.width, 0, n - 1);
        row.mean_x[k] += x[i];
        row.mean_y[k] += y[i];
        row.count[k] += 1;
    }
    int first_valid = n, last_valid = 0;
    for (int k = 0; k < n; ++k) {
        if (row.count[k] == 0) continue;
        row.mean_x[k] /= row.count[k];
        row.mean_y[k] /= row.count[k];
        first_valid = std::min(first_valid, k);
        last_valid = std::max(last_valid, k);
    }
    // Ascending order matters, since an interval may copy the line before it. A failed fit leaves
    // the row marked as having no curve, and the next update starts it afresh.
    for (int k = 0; k < n; ++k)
        if (!fit_interval(row, k, first_valid, last_valid)) return;
    finish(row);
}

bool RegressionModel::fit_interval(Row& row, int k, int first_valid, int last_valid) const {
    const int n = intervals_, w = row.width;
    const auto copy_previous = [&] {
        row.slope[k] = k > 0 ? row.slope[k - 1] : 0;
        row.intercept[k] = k > 0 ? row.intercept[k - 1] : 0;
    };
    // Zeros are placeholders here; finish replaces them with the first rising line.
    if (k < first_valid) {
        row.slope[k] = row.intercept[k] = 0;
        return true;
    }
    if (k > last_valid) {
        copy_previous();
        return true;
    }
    const double total = std::accumulate(row.count.begin(), row.count.begin() + n, 0.0);
    if (total < kLeastWeight) {
        row.slope[0] = -1;
        return false;
    }
    // Widens around the interval's left edge, right and left in turn, until over 30 percent of the
    // weight is gathered. With a total of 100 and counts of 10 here, 10 before and 15 after, it
    // stops at 35 with a reach of one width, and the minimum of three widths applies.
    double gathered = 0, reach = 0;
    for (int j = 0; j < n && gathered <= 0.3 * total; ++j) {
        if (k + j < n) gathered += row.count[k + j];
        reach = static_cast<double>(w) * j;
        if (gathered <= 0.3 * total) {
            if (k - 1 - j >= 0) gathered += row.count[k - 1 - j];
            reach = static_cast<double>(w) * (j + 1);
        }
    }
    const double bandwidth = std::max(3.0 * w, reach), centre = static_cast<double>(k) * w;
    std::array<double, kModelIntervals> weights{};
    double sum = 0, mean_x = 0, mean_y = 0;
    for (int l = 0; l < n; ++l) {
        weights[l] = row.count[l] * tricube((row.mean_x[l] - centre) / bandwidth);
        sum += weights[l];
        mean_x += weights[l] * row.mean_x[l];
        mean_y += weights[l] * row.mean_y[l];
    }
    // Too little weight nearby for a line of its own; this also keeps the divisions below away
    // from zero.
    if (sum <= 5) {
        copy_previous();
        return true;
    }
    mean_x /= sum;
    mean_y /= sum;
    double covariance = 0, variance = 0;
    for (int l = 0; l < n; ++l) {
        covariance += weights[l] * (row.mean_x[l] - mean_x) * (row.mean_y[l] - mean_y);
        variance += weights[l] * (row.mean_x[l] - mean_x) * (row.mean_x[l] - mean_x);
    }
    // With all weight at one position there is no slope to find, so the line is flat through the
    // mean.
    row.slope[k] = variance > 0 ? covariance / variance : 0;
    row.intercept[k] = mean_y - mean_x * row.slope[k];
    return true;
}

void RegressionModel::finish(Row& row) const {
    const int n = intervals_;
    const double w = row.width;
    // Clears falling lines at the start up to the first rising one, whose line is then extended
    // back over them.
    for (int i = 0; i < n && row.slope[i] <= 0; ++i)
        if (row.slope[i] < 0) row.slope[i] = row.intercept[i] = 0;
    if (row.slope[0] == 0) {
        int first = 0;
        while (first < n && row.slope[first] == 0) ++first;
        for (int i = 0; i < first && first < n; ++i) {
            row.slope[i] = row.slope[first];
            row.intercept[i] = row.intercept[first];
        }
    }
    // The fitted lines are kept apart because the row is overwritten during the pass, while each
    // border needs the lines of both neighbours. Both sides take the same average there, so the
    // pieces meet.
    std::array<double, kModelIntervals> a = row.slope, b = row.intercept;
    for (int i = 0; i < n; ++i) {
        const double left = i * w, right = (i + 1) * w;
        double f = a[i] * left + b[i], r = a[i] * right + b[i];
        if (i > 0) f = (f + a[i - 1] * left + b[i - 1]) / 2;
        if (i + 1 < n) r = (r + a[i + 1] * right + b[i + 1]) / 2;
        double slope = (r - f) / w, intercept = f - slope * left;
        if (slope < 0) {
            if (i == 0) {
                slope = intercept = 0;
            } else {
                // A falling piece is replaced by one that starts where the previous piece ended
                // and rises at 0.7 of its slope.
                const double start = row.slope[i - 1] * left + row.intercept[i - 1];
                slope = 0.7 * row.slope[i - 1];
                intercept = start - slope * left;
            }
            if (i + 1 < n) {
                a[i] = 0;
                // Sets a substitute line so that the next interval's average lands on this end. If
                // the end is 40 and the next line gives 50 there, this is 80 - 50 = 30, and (50 +
                // 30) / 2 = 40.
                b[i] = 2 * (slope * right + intercept) - a[i + 1] * right - b[i + 1];
            }
        }
        row.slope[i] = slope;
        row.intercept[i] = intercept;
    }
    // A curve that is flat from its start still is one.
    if (row.slope[0] < 0) row.slope[0] = 0;
}

void CostModels::prepare(PresetFamily preset_family) {
    // Returning here also keeps what update has learned since the presets were loaded.
    if (family == static_cast<int>(preset_family)) return;
    family = static_cast<int>(preset_family);
    const std::span<const int32_t> records = preset_records(preset_family);
    for (int role = 0; role < kModelCount; ++role) {
        std::array<bool, kQuantiserRows> loaded{};
        for (size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) {
            const std::span<const int32_t> record = records.subspan(at, kRecordSize);
            const int row = record[1];
            // The first record of a row wins, and rows outside the table are passed over before
            // load can throw.
            if (record[0] != preset_id(static_cast<ModelRole>(role)) || row < 0 || row >= kQuantiserRows || loaded[row])
                continue;
            loaded[row] = true;
            models[role].load(record);
        }
    }
}

namespace {

template <PresetFamily Family>
const CostModels& models_of() {
    // Each family has its own static, built on first use, so a family that is never asked for
    // takes no model memory.
    static const CostModels kModels = [] {
        CostModels models;
        models.prepare(Family);
        return models;
    }();
    return kModels;
}

}  // namespace

// The shared models are handed out as const, so a caller that wants to train needs a CostModels of
// its own. A value outside the enum gets the unweighted family.
const CostModels& preset_models(PresetFamily family) {
    switch (family) {
        case PresetFamily::kFast: return models_of<PresetFamily::kFast>();
        case PresetFamily::kFull: return models_of<PresetFamily::kFull>();
        default: return models_of<PresetFamily::kUnweighted>();
    }
}

}  // namespace kvx::vc1
