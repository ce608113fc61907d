// The subtype that the AAC decoder reports for a stream: one flag for its object type, and another once SBR data has
// been met in it.
#pragma once

namespace kvx::aac::stream_subtype {

inline constexpr int kLowComplexity = 1;
inline constexpr int kLongTermPrediction = 2;
inline constexpr int kMain = 4;
inline constexpr int kScalableSampleRate = 8;
inline constexpr int kSbrFlag = 16;
inline constexpr int kAls = 32;
inline constexpr int kBsac = 64;

}  // namespace kvx::aac::stream_subtype
