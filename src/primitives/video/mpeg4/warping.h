// Sprite warping and global motion compensation (ISO/IEC 14496-2 7.8): a whole picture is predicted through one
// translation, similarity, affine or perspective mapping, given by the displacements of up to four of its corners.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/memory/plane.h"
#include "primitives/video/prediction/motion_vector.h"

namespace kvx {

/// du and dv of each warping point, in half samples. Those that are not in use are zero.
using SpriteTrajectory = std::array<MotionVector, 4>;

struct WarpParameters {
    SpriteTrajectory trajectory{};
    int warping_points = 0;  ///< 0 to 3; a static sprite may have 4.
    int accuracy = 0;        ///< Positions are rounded to 1 / (2 << accuracy) sample.
    bool static_sprite = false;
    int rounding = 0;
    int width = 1;  ///< Of the predicted picture, whose upper left corner is the origin.
    int height = 1;
    int reference_x = 0;  ///< The upper left corner of the reference; even.
    int reference_y = 0;
};

class GmcWarpSpec {
public:
    explicit GmcWarpSpec(const WarpParameters& parameters);

    /// Fills `block`, which lies at (x, y) of its plane. Outside `reference` its edges are repeated.
    void warp_luma(Plane<const uint8_t> reference, Plane<uint8_t> block, int x, int y) const;
    void warp_chroma(Plane<const uint8_t> reference, Plane<uint8_t> block, int x, int y) const;

    /// 7.8.7.3: the mean displacement of the macroblock at luma (x, y), within the range of `f_code`.
    MotionVector macroblock_vector(int x, int y, bool quarter_sample, int f_code) const;

private:
    /// A linear function of the sample position.
    template <typename Number>
    struct Gradient {
        Number origin = 0, per_column = 0, per_row = 0;

        Number at(Number x, Number y) const { return origin + x * per_column + y * per_row; }
    };

    /// A position in the reference, in units of the accuracy, is `at(x, y) >> shift`.
    struct Affine {
        Gradient<int64_t> x, y;
        int shift = 0;
    };
    /// Here it is a quotient, rounded.
    struct Perspective {
        Gradient<double> x, y, denominator;
    };

    void set_translation();
    void set_affine();
    void set_perspective();
    void warp(Plane<const uint8_t> reference, Plane<uint8_t> block, int x, int y, int chroma) const;

    WarpParameters parameters_;
    std::array<Affine, 2> affine_;  ///< Luma, chroma
    std::array<Perspective, 2> perspective_;
};

/// 7.8.6: scales all samples by 1 + factor / 100. `factor` lies in -112..1648.
void apply_brightness_change_u8(Plane<uint8_t> plane, int factor);

}  // namespace kvx
