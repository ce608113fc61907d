// What coding will really cost, from what a search can measure cheaply: piecewise-linear curves of a measurement (a
// sum of differences, an estimated bit count, a vector distance) kept per quantiser, fitted by locally weighted
// regression (LOWESS) to the macroblocks of coded pictures, and seeded from preset records.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "media/vc1/coding/macroblock.h"

namespace kvx::vc1 {

/// A missing cost, index or vector.
inline constexpr int kNoCost = 0x1234567;

inline constexpr int kQuantiserRows = 73;
inline constexpr int kModelIntervals = 128;

/// The row of a doubled quantiser 2 * PQUANT + HALFQP: 2 to 17, the even values to 50, then 54, 58 and 62; 36 rows
/// further for a non-uniform quantiser. Other values give the row of the nearest of those, the finer on a tie.
int regression_row(int doubled_quantiser, bool uniform);

class RegressionModel {
public:
    explicit RegressionModel(int intervals = kModelIntervals);

    /// The curve of a row at `x`, within 0 and `kNoCost`; `x` itself on a row that holds no curve.
    int evaluate(int row, int64_t x) const;
    /// Of the distance |dx| + |dy| in quarter samples.
    int evaluate_vector_difference(int row, Vector vector, Vector prediction) const {
        return evaluate(row, std::abs(vector.x - prediction.x) + std::abs(vector.y - prediction.y));
    }

    /// Adds samples to a row and fits it again. Old samples fade, so that about 13500 are remembered.
    void update(int row, std::span<const int> x, std::span<const int> y);

    /// Points (j * width, y0 + sum of the increments before j): one preset record, see `preset_records`. False, and
    /// the row is kept, when the record's count or checksum is wrong.
    bool load(std::span<const int32_t> record);

    bool is_initialised(int row) const { return rows_[row].slope[0] >= 0; }
    double slope(int row, int interval) const { return rows_[row].slope[interval]; }
    double intercept(int row, int interval) const { return rows_[row].intercept[interval]; }
    int width(int row) const { return rows_[row].width; }

private:
    struct Row {
        int width = 1;
        double inverse_width = 1;
        std::array<double, kModelIntervals> mean_x{}, mean_y{}, count{}, slope{}, intercept{};
    };

    /// False when the row holds too few samples for a curve.
    bool fit_interval(Row& row, int k, int first_valid, int last_valid) const;
    void finish(Row& row) const;

    int intervals_;
    std::vector<Row> rows_;
};

/// The six models of the estimator and the samples that train them.
enum ModelRole {
    kInterDistortion,  ///< Of the inter candidate's transform-domain distortion, or of its SATD.
    kInterBits,
    kSadCost,          ///< From the SAD at the chosen vector to its whole cost.
    kIntraDistortion,  ///< Or, with fast feedback, from the source block's activity.
    kIntraBits,
    kVectorBits,  ///< From the vector's distance to its prediction.
    kModelCount,
};

/// The preset families: 0 for fast feedback, 1 for full feedback, 2 for pictures priced without vector bits.
enum class PresetFamily { kFast, kFull, kUnweighted };

/// Records of `kModelIntervals` + 6 values: model id, row, width w, base increment b, interval count, y0, the count - 1
/// extra increments, and the sum of the values from the row to the last increment.
std::span<const int32_t> preset_records(PresetFamily family);
/// The id of a role's records.
int preset_id(ModelRole role);

/// The models of one estimator.
struct CostModels {
    std::array<RegressionModel, kModelCount> models;
    int family = -1;  ///< Loaded presets, or -1.

    /// Loads a family's presets unless it is the one loaded.
    void prepare(PresetFamily family);
    const RegressionModel& operator[](ModelRole role) const { return models[role]; }
    RegressionModel& operator[](ModelRole role) { return models[role]; }
};

/// Shared by every encoder that never feeds its results back.
const CostModels& preset_models(PresetFamily family);

}  // namespace kvx::vc1
