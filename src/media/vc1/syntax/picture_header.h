// The picture layer of VC-1 (SMPTE 421M 7.1.1 and 9.1.1): the header of a frame or of one field.
#pragma once

#include <array>
#include <optional>

#include "media/vc1/syntax/bitplane.h"
#include "media/vc1/syntax/sequence_header.h"
#include "primitives/video/vc1/kernels.h"

namespace kvx::vc1 {

enum class PictureType { kI, kP, kB, kBi, kSkipped };
enum class FrameCoding { kProgressive, kInterlacedFrame, kFields };
enum class VectorMode { kHalfSampleBilinear, kQuarterSample, kMixed, kHalfSample };
enum class Overlap { kNone, kAll, kByMacroblock };

/// Which macroblocks have another quantiser than PQUANT.
enum class QuantiserProfile { kNone, kEdges, kBilevel, kEachMacroblock };
enum Edge { kLeftEdge = 1, kTopEdge = 2, kRightEdge = 4, kBottomEdge = 8, kAllEdges = 15 };

struct IntensityCompensation {
    int lumscale = 0;
    int lumshift = 0;
};

/// MVMODE by the number of leading zeros, for PQUANT up to 12 and above.
inline constexpr VectorMode kVectorModes[2][4] = {
    {VectorMode::kQuarterSample, VectorMode::kMixed, VectorMode::kHalfSample, VectorMode::kHalfSampleBilinear},
    {VectorMode::kHalfSampleBilinear, VectorMode::kQuarterSample, VectorMode::kHalfSample, VectorMode::kMixed}};

struct PictureHeader {
    PictureType type = PictureType::kI;
    FrameCoding fcm = FrameCoding::kProgressive;
    int fptype = 0;
    bool tff = true;
    bool second_field = false;
    bool rangeredfrm = false;
    int rndctrl = 0;
    int refdist = 0;
    int bfraction = 0;  ///< In units of 1/256.

    int pqindex = 0;
    int pquant = 0;
    bool halfqp = false;
    bool uniform = true;
    QuantiserProfile dqprofile = QuantiserProfile::kNone;
    int dq_edges = 0;
    int altpquant = 0;

    Overlap overlap = Overlap::kNone;
    VectorMode mvmode = VectorMode::kQuarterSample;
    int mvrange = 0;
    int dmvrange = 0;
    bool numref = false;  ///< Two reference fields.
    bool reffield = false;
    std::array<std::optional<IntensityCompensation>, 2> intensity;  ///< For the top and the bottom reference lines.

    int mbmodetab = 0;
    int mvtab = 0;
    int cbptab = 0;
    int two_mvbptab = 0;
    int four_mvbptab = 0;
    bool ttmbf = true;
    Transform ttfrm = k8x8;
    int transacfrm = 0;
    int transacfrm2 = 0;
    int transdctab = 0;

    Bitplane fieldtx, acpred, overflags, mvtypemb, skipmb, directmb, forwardmb;

    bool is_field() const { return fcm == FrameCoding::kFields; }
    /// 1 for a bottom field.
    int parity() const { return is_field() && tff == second_field; }
    bool is_intra() const { return type == PictureType::kI || type == PictureType::kBi; }
    bool is_anchor() const { return type != PictureType::kB && type != PictureType::kBi; }
    bool half_sample() const { return mvmode == VectorMode::kHalfSample || mvmode == VectorMode::kHalfSampleBilinear; }
    int double_quantiser() const { return 2 * pquant + halfqp; }

    /// The lengths of an escaped differential. A component lies in -range to range - 1 quarter samples.
    int k_x() const { return 9 + mvrange + (mvrange >= 2); }
    int k_y() const { return 8 + mvrange; }
    int range_x() const { return 1 << (k_x() - 1); }
    int range_y() const { return 1 << (k_y() - 1); }

    /// Derives PQUANT and, unless the picture states it, the kind of quantiser.
    void set_pqindex(int index, QuantiserMode mode);
};

/// What a header takes from those before it.
struct HeaderHistory {
    int rounding = 0;  ///< Simple and main profile.
    int refdist = 0;
};

/// `header` is new, apart from `second_field`. The second field of a pair starts from the first one's header instead.
Status parse_picture_header(BitReader& bits, const Sequence& sequence, HeaderHistory& history, PictureHeader& header);
Status parse_second_field_header(BitReader& bits, const Sequence& sequence, const PictureHeader& first,
                                 PictureHeader& header);

}  // namespace kvx::vc1
