// What mb_type and sub_mb_type mean (7.4.5, 7.4.5.2).
#pragma once

#include <array>

#include "media/h264/nal_unit.h"
#include "media/h264dec/macroblocks/macroblock.h"

namespace kvx::h264 {

/// The reference lists that a partition uses, as a set of bits. Direct prediction codes none.
enum ListUse : uint8_t { kInferred = 0, kL0 = 1, kL1 = 2, kBi = 3 };

struct InterType {
    Partitioning partitioning;
    std::array<ListUse, 2> lists;  ///< Of the first and second partition. Quadrants have their own types.
};

struct SubMacroblockType {
    Partitioning partitioning;
    ListUse lists;
};

namespace mb_type {

// Table 7-11. The types between these two are Intra_16x16.
inline constexpr int kIntraNxN = 0;
inline constexpr int kPcm = 25;

inline constexpr int kP8x8Ref0 = 4;
inline constexpr int kBDirect = 0;

using enum Partitioning;

// Table 7-13
inline constexpr std::array<InterType, 5> kP = {{
    {kWhole, {kL0}},
    {kStacked, {kL0, kL0}},
    {kSideBySide, {kL0, kL0}},
    {kQuartered, {}},
    {kQuartered, {}},
}};

// Table 7-14
inline constexpr std::array<InterType, 23> kB = {{
    {kWhole, {kInferred}},  {kWhole, {kL0}},           {kWhole, {kL1}},        {kWhole, {kBi}},
    {kStacked, {kL0, kL0}}, {kSideBySide, {kL0, kL0}}, {kStacked, {kL1, kL1}}, {kSideBySide, {kL1, kL1}},
    {kStacked, {kL0, kL1}}, {kSideBySide, {kL0, kL1}}, {kStacked, {kL1, kL0}}, {kSideBySide, {kL1, kL0}},
    {kStacked, {kL0, kBi}}, {kSideBySide, {kL0, kBi}}, {kStacked, {kL1, kBi}}, {kSideBySide, {kL1, kBi}},
    {kStacked, {kBi, kL0}}, {kSideBySide, {kBi, kL0}}, {kStacked, {kBi, kL1}}, {kSideBySide, {kBi, kL1}},
    {kStacked, {kBi, kBi}}, {kSideBySide, {kBi, kBi}}, {kQuartered, {}},
}};

// Table 7-17
inline constexpr std::array<SubMacroblockType, 4> kSubP = {{
    {kWhole, kL0},
    {kStacked, kL0},
    {kSideBySide, kL0},
    {kQuartered, kL0},
}};

// Table 7-18
inline constexpr std::array<SubMacroblockType, 13> kSubB = {{
    {kWhole, kInferred},
    {kWhole, kL0},
    {kWhole, kL1},
    {kWhole, kBi},
    {kStacked, kL0},
    {kSideBySide, kL0},
    {kStacked, kL1},
    {kSideBySide, kL1},
    {kStacked, kBi},
    {kSideBySide, kBi},
    {kQuartered, kL0},
    {kQuartered, kL1},
    {kQuartered, kBi},
}};

/// In P and B slices the intra types follow the inter types.
constexpr int first_intra(SliceType slice_type) {
    return slice_type == SliceType::kP ? kP.size() : slice_type == SliceType::kB ? kB.size() : 0;
}

}  // namespace mb_type

constexpr Partitioning operator|(Partitioning a, Partitioning b) {
    return static_cast<Partitioning>(static_cast<int>(a) | static_cast<int>(b));
}

/// Whether `partitioning` makes the cut that `cut` makes.
constexpr bool has_cut(Partitioning partitioning, Partitioning cut) {
    return (static_cast<int>(partitioning) & static_cast<int>(cut)) != 0;
}

/// Cuts the square of `Size` x `Size` blocks at block `first`, and calls `visit.operator()<Width, Height>(block)` for
/// each part in decoding order. The sizes are in blocks.
template <int Size, typename Visit>
[[gnu::always_inline]] inline void for_each_partition(Partitioning partitioning, int first, Visit&& visit) {
    constexpr int kHalf = Size / 2;
    switch (partitioning) {
        case Partitioning::kWhole: visit.template operator()<Size, Size>(first); break;
        case Partitioning::kStacked:
            for (int i = 0; i < 2; ++i) visit.template operator()<Size, kHalf>(first + i * 4 * kHalf);
            break;
        case Partitioning::kSideBySide:
            for (int i = 0; i < 2; ++i) visit.template operator()<kHalf, Size>(first + i * kHalf);
            break;
        case Partitioning::kQuartered:
            for (int i = 0; i < 4; ++i)
                visit.template operator()<kHalf, kHalf>(first + ((i & 1) + (i & 2) * 2) * kHalf);
            break;
    }
}

}  // namespace kvx::h264
