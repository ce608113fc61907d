// Results of the primitives that check their arguments. Errors are negative and write nothing; warnings are positive.
#pragma once

namespace kvx {

enum class PrimitiveStatus : int {
    kUnsupportedMode = -9999,
    kEmptyResult = -201,
    kBadCodeTable = -129,
    kBadCode = -127,
    kBadChannelCount = -53,
    kBadCompositeOperation = -50,
    kNegativeShiftCount = -32,
    kBadSamplingFactor = -31,
    kBadSamplingPhase = -30,
    kBadFilterOrder = -25,
    kBadResizeFactor = -23,
    kBadInterpolation = -22,
    kWrongState = -17,
    kBadNormalisation = -16,
    kBadTransformOrder = -15,
    kBadStep = -14,
    kNegativeShift = -13,
    kBadQuantiser = -11,
    kDivisionByZero = -10,
    kOutOfMemory = -9,
    kNullPointer = -8,
    kOutOfRange = -7,
    kBadSize = -6,
    kBadArgument = -5,

    kOk = 0,

    kNothingToDo = 1,
    kMisaligned = 2,  ///< The work is done, but an address is not a multiple of 16.
    kRootOfNegative = 3,
    kDividedByZero = 6,
    kLogarithmOfZero = 7,
    kLogarithmOfNegative = 8,
    kOtherVendor = 20,
    kUnknownCpuClass = 21,
    kRegionOutsideImage = 29,  ///< Nothing is done.
    kOddSize = 35,
    kNotReported = 36,
    kUnknownCacheSize = 37,
    kAsymmetricKernel = 38,
};

constexpr bool failed(PrimitiveStatus status) {
    return status < PrimitiveStatus::kOk;
}

}  // namespace kvx
