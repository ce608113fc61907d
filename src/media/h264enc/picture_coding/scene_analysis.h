// A coarse motion search of a new frame against an earlier one, both at half size. It finds scene changes and frames
// too unlike their neighbours to be B pictures, and leaves its vectors as start candidates for the real search.
#pragma once

#include <array>
#include <cstdint>

#include "media/h264enc/picture/picture.h"
#include "media/h264enc/sequence/sequence.h"

namespace kvx::h264::enc {

/// The costs are those of the areas of 2x2 macroblocks that the analysis searched.
struct SceneMeasures {
    int macroblocks = 0;
    int intra_macroblocks = 0;  ///< Those of the areas whose intra estimate is below their inter cost.
    int64_t inter_cost = 0;
    int64_t intra_cost = 0;

    SceneMeasures& operator+=(const SceneMeasures& other);

    /// What a frame that was to be of type `planned` had better be.
    PictureType picture_type(PictureType planned) const;
};

/// Tells a change of scene from a scene that is costly to predict throughout. Grain and noise that change in every
/// picture make most areas prefer intra in every picture, yet there a P picture costs about what an I picture would,
/// and the pictures after it gain nothing from a finer one. A new scene is unlike the pictures before it: its inter
/// cost, or that cost against its own intra cost, stands out against theirs, and as a whole it predicts clearly worse
/// than intra, with most of its areas better coded intra, though not as many as make a picture an I picture on its own
/// measures: a cut to fine black and white detail leaves parts of it that happen to match the scene before. The first
/// frame analysed has nothing to stand out against, and stays inter.
class SceneCuts {
public:
    /// What a frame that was to be of type `planned` had better be, given its measures; remembers them.
    PictureType picture_type(const SceneMeasures& measures, PictureType planned);

private:
    /// A new scene's inter cost is more than 3 times the least of the two frames analysed before it, or more than
    /// twice that where its ratio to its intra cost is more than twice the larger of theirs; and it is at least 5/4 of
    /// its intra cost.
    static constexpr int kCutCostRatio = 3;
    static constexpr int kNoisyCutCostRatio = 2;
    static constexpr int kNoisyCutRatioGrowth = 2;
    static constexpr int kCutInterQuarters = 5;
    std::array<int64_t, 2> latest_costs_ = {-1, -1};   ///< Inter cost per 256 macroblocks; -1 where none was analysed.
    std::array<int64_t, 2> latest_ratios_ = {-1, -1};  ///< Inter cost per 256 of intra cost; -1 likewise.
};

/// Analyses the areas whose first macroblock lies in the slice, and makes their half-size luma. `qp` weighs the bits of
/// the vectors.
template <typename Sample>
SceneMeasures analyse_slice(const Sequence& sequence, SourcePicture& picture, const SourcePicture& earlier,
                            SliceRange slice, int qp);

/// Makes the half-size luma of a picture that isn't analysed, against which the next one will be, and gives it no
/// coarse vectors.
template <typename Sample>
void halve_picture(const Sequence& sequence, SourcePicture& picture);

}  // namespace kvx::h264::enc
