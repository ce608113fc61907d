// The tables of the predictors of lossless audio (ISO/IEC 14496-3, 11.6).
#pragma once

#include <cstdint>

namespace kvx::als {

// The signed Rice code of one quantised coefficient. The offset is added to the decoded value, so
// {-52, 4} turns a decoded 3 into -49.
struct ParcorCode {
    int8_t offset;
    int8_t rice_parameter;
};

/// The codes of the first coefficients, by coef_table.
inline constexpr ParcorCode kParcorCodes[3][20] = {
    {{-52, 4}, {-29, 5}, {-31, 4}, {19, 4}, {-16, 4}, {12, 3}, {-7, 3}, {9, 3}, {-5, 3}, {6, 3},
     {-4, 3},  {3, 3},   {-3, 2},  {3, 2},  {-2, 2},  {3, 2},  {-1, 2}, {2, 2}, {-1, 2}, {2, 2}},
    {{-58, 3}, {-42, 4}, {-46, 4}, {37, 5}, {-36, 4}, {29, 4}, {-29, 4}, {25, 4}, {-23, 4}, {20, 4},
     {-17, 4}, {16, 4},  {-12, 4}, {12, 3}, {-10, 4}, {7, 3},  {-4, 4},  {3, 3},  {-1, 3},  {1, 3}},
    {{-59, 3}, {-45, 5}, {-50, 4}, {38, 4}, {-39, 4}, {32, 4}, {-30, 4}, {25, 3}, {-23, 3}, {20, 3},
     {-20, 3}, {16, 3},  {-13, 3}, {10, 3}, {-7, 3},  {3, 3},  {0, 3},   {-1, 3}, {2, 3},   {-1, 2}}};

// The steps narrow from 8 to 4 as the gain rises. The long-term synthesis shifts its sum right by
// 7, so 128 would be a gain of 1, and the largest entry, 100, is about 0.78.
inline constexpr uint8_t kLtpCentreGains[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 70, 76, 82, 88, 92, 96, 100};

/// The weights of multi-channel coding.
inline constexpr int16_t kChannelWeights[] = {204, 192, 179,  166,  153,  140,  128,  115,  102,  89,  76,
                                              64,  51,  38,   25,   12,   0,    -12,  -25,  -38,  -51, -64,
                                              -76, -89, -102, -115, -128, -140, -153, -166, -179, -192};

}  // namespace kvx::als
