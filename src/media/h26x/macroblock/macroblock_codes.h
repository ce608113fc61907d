// The macroblock syntax that MPEG-4 Visual took over from H.263 (5.3): MCBPC, CBPY, DQUANT and MVD.
#pragma once

#include <algorithm>
#include <optional>

#include "primitives/bitstream/vlc_table.h"
#include "primitives/video/h263/block.h"
#include "primitives/video/prediction/motion_vector.h"

namespace kvx::h26x {

// H.263 Table 9
enum class MacroblockType { kInter, kInterQ, kInter4v, kIntra, kIntraQ, kInter4vQ, kStuffing };

struct Mcbpc {
    static Mcbpc of(bool intra, bool four_vectors, bool has_dquant, int pattern) {
        using enum MacroblockType;
        const MacroblockType plain = intra ? kIntra : four_vectors ? kInter4v : kInter;
        const MacroblockType with_dquant = intra ? kIntraQ : four_vectors ? kInter4vQ : kInterQ;
        return {has_dquant ? with_dquant : plain, pattern & 3};
    }

    bool is_intra() const { return type == MacroblockType::kIntra || type == MacroblockType::kIntraQ; }
    bool has_four_vectors() const { return type == MacroblockType::kInter4v || type == MacroblockType::kInter4vQ; }
    bool has_dquant() const {
        return type == MacroblockType::kInterQ || type == MacroblockType::kIntraQ || type == MacroblockType::kInter4vQ;
    }

    MacroblockType type;
    int cbpc;
};

/// Brings a vector or a difference into -(16 << f_code)..(16 << f_code) - 1.
constexpr MotionVector wrap(MotionVector vector, int f_code) {
    const auto wrapped = [range = 16 << f_code](int component) {
        return ((component + range) & (2 * range - 1)) - range;
    };
    return {wrapped(vector.x), wrapped(vector.y)};
}

/// The readers give nothing for bits that are no code.
class MacroblockReader {
public:
    static const MacroblockReader& instance();

    std::optional<Mcbpc> read_mcbpc(BitReader& bits, bool intra_picture) const {
        const int symbol = (intra_picture ? intra_mcbpc_ : inter_mcbpc_).decode(bits);
        if (symbol == VlcTable::kInvalid) return std::nullopt;
        return Mcbpc{static_cast<MacroblockType>(symbol >> 2), symbol & 3};
    }

    /// The luma bits of the coded block pattern.
    std::optional<int> read_cbpy(BitReader& bits, bool intra) const {
        const int cbpy = cbpy_.decode(bits);
        if (cbpy == VlcTable::kInvalid) return std::nullopt;
        return (intra ? cbpy : 15 - cbpy) << 2;
    }

    std::optional<MotionVector> read_mvd(BitReader& bits, int f_code) const {
        int components[2];
        for (int& component : components) {
            component = mvd_.decode(bits);
            if (component == VlcTable::kInvalid) return std::nullopt;
            if (f_code == 1 || component == 0) continue;
            const int magnitude = ((std::abs(component) - 1) << (f_code - 1)) + bits.read(f_code - 1) + 1;
            component = component < 0 ? -magnitude : magnitude;
        }
        return MotionVector(components[0], components[1]);
    }

private:
    MacroblockReader();

    VlcTable intra_mcbpc_, inter_mcbpc_, cbpy_, mvd_;
};

inline int changed_quant(int quant, int change) {
    return std::clamp(quant + change, kMinQuant, kMaxQuant);
}

/// Gives the new quantiser.
inline int read_dquant(BitReader& bits, int quant) {
    constexpr int8_t kChanges[4] = {-1, -2, 1, 2};
    return changed_quant(quant, kChanges[bits.read(2)]);
}

/// `change` is -2, -1, 1 or 2.
constexpr Codeword dquant_code(int change) {
    return {static_cast<uint32_t>(change < 0 ? -change - 1 : change + 1), 2};
}

Codeword mcbpc_code(Mcbpc mcbpc, bool intra_picture);
/// Of the luma bits of a coded block pattern.
Codeword cbpy_code(int pattern, bool intra);
/// Of one component of a wrapped difference.
Codeword mvd_code(int difference, int f_code);

/// The bits that `write_mvd` spends on one component of a difference.
int mvd_component_bits(int component, int f_code);

constexpr int kLargestFCode = 7;
/// `mvd_component_bits` for each f_code from 1 and each component from -(32 << f_code) to (32 << f_code) - 1: twice
/// the range of a vector, so that the difference of any two vectors is there.
extern const std::array<uint8_t, 64 * ((2 << kLargestFCode) - 2)> kMvdComponentBits;

/// What `write_mvd` writes, for one f_code. A search asks this for every vector that it measures, so the row of the
/// table is found once.
class MvdBits {
public:
    explicit MvdBits(int f_code) : f_code_(f_code) {
        const int half = 32 << std::clamp(f_code, 1, kLargestFCode);
        row_ = &kMvdComponentBits[2 * half - 128 + half];
        listed_half_ = f_code >= 1 && f_code <= kLargestFCode ? half : 0;
    }

    int operator()(MotionVector difference) const {
        const auto listed = [&](int component) {
            return static_cast<unsigned>(component + listed_half_) < 2u * listed_half_;
        };
        if (!listed(difference.x) || !listed(difference.y)) [[unlikely]]
            return mvd_component_bits(difference.x, f_code_) + mvd_component_bits(difference.y, f_code_);
        return row_[difference.x] + row_[difference.y];
    }

private:
    int f_code_;
    int listed_half_;  ///< 0 for an f_code that the table lacks.
    const uint8_t* row_;
};

inline int mvd_bits(MotionVector difference, int f_code) {
    return MvdBits(f_code)(difference);
}

inline void write_mvd(MotionVector difference, int f_code, BitWriter& bits) {
    difference = wrap(difference, f_code);
    bits.write_code(mvd_code(difference.x, f_code));
    bits.write_code(mvd_code(difference.y, f_code));
}

}  // namespace kvx::h26x
