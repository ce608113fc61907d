// What the picture coder asks of motion estimation: the decision for each macroblock of a P or B picture, made for the
// whole picture before its first macroblock is coded.
#pragma once

#include <optional>

#include "media/vc1/encoder/estimation/motion_estimator.h"

namespace kvx::vc1 {

/// The luma of a picture at a half, a quarter and an eighth of its size. An anchor keeps it for as long as it is a
/// reference.
using CoarsePicture = DownsampledPicture;

class MotionSearch {
public:
    struct Pictures {
        Plane<const uint8_t> source;
        const CoarsePicture& coarse_source;
        const PictureReferences& references;
        std::array<const CoarsePicture*, 2> coarse_references;  ///< By direction.
    };

    MotionSearch(const Sequence& sequence, const PictureHeader& header, MotionCompensation& motion,
                 const Pictures& pictures, const std::array<Plane<const uint8_t>, 3>& source,
                 const EstimatorSettings& settings = {});

    /// Decides every macroblock of a P or B picture.
    void estimate() { estimator_->estimate(); }
    const EstimatedMacroblock& decision(int macroblock) const { return estimator_->decision(macroblock); }
    /// How the estimator prices and quantises blocks.
    const RdPricer& pricer() const { return estimator_->pricer(); }
    /// With `EstimatorSettings::select_tables`: CBPTAB, MVTAB and TRANSACFRM.
    std::array<int, 3> chosen_tables() const { return estimator_->chosen_tables(); }
    /// Trains `models` on what coding the estimated picture took.
    void update_models(CostModels& models, std::span<const CodedMacroblock> coded,
                       const std::array<Plane<const uint8_t>, 3>& reconstruction) const {
        if (estimator_) estimator_->update_models(models, coded, reconstruction);
    }

    /// Of a P frame: half-sample bilinear or quarter-sample bicubic, whichever a trial of each finds cheaper.
    static VectorMode choose_vector_mode(const Sequence& sequence, const PictureHeader& header,
                                         const Pictures& pictures, const std::array<Plane<const uint8_t>, 3>& source,
                                         const EstimatorSettings& settings);

    /// What a vector differential costs, in steps of the picture's quantiser, in the picture coder's own searches.
    int vector_cost(Vector differential) const;

private:
    const PictureHeader& header_;
    /// Of a field: each reference field by direction and parity, with its edges; its own lines and those of each
    /// reference field, reduced.
    std::array<PaddedPicture, 4> reference_fields_;
    std::array<DownsampledPicture, 5> reduced_fields_;
    std::optional<MotionEstimator> estimator_;
};

}  // namespace kvx::vc1
