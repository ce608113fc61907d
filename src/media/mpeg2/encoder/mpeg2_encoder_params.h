// The settings of the MPEG-1 and MPEG-2 video encoder.
#pragma once

#include <array>
#include <string>

#include "media/core/codec.h"
#include "primitives/video/mpeg2/quantizer.h"

namespace kvx {

/// `info.stream_type` selects MPEG-1; all else is MPEG-2. The aspect in `info` is that of the display, and a bit rate
/// of 0 selects constant quantisers. Arrays of three are for I, P and B pictures.
struct MPEG2EncoderParams : VideoEncoderParams {
    KVX_CLASS_IDENTITY(MPEG2EncoderParams, VideoEncoderParams);

    /// In `gopFlags`. Without it frames come in coding order, and each brings its own type.
    static constexpr int kAutomaticPictureTypes = 4;
    static constexpr int kLargestGopSize = 132;

    enum RateControlMode { kConstantBitRate = 1, kConstantQuantisers = 2, kVariableBitRate = 3 };

    /// Other values search in steps of one sample.
    enum MotionSearchMode {
        kWideSearch = 2,   ///< Starts with large steps.
        kMixedSearch = 3,  ///< Does so in every eighth macroblock.
        kExhaustiveSearch = 9,
        kExhaustiveFullSampleSearch = 19,
    };

    MPEG2EncoderParams();

    /// Each file holds up to 64 weights, row by row; the last one fills the rest. A path that is null or empty, or
    /// starts with "-", selects the default matrix.
    Status ReadQuantMatrices(const char* intra_path, const char* non_intra_path);

    int gopFlags = kAutomaticPictureTypes;
    int IPDistance = 3;  ///< From one reference frame to the next.
    int gopSize = 15;
    bool closedGop = false;
    bool fieldPictures = false;
    int vbvBufferSize = 0;  ///< In units of 16384 bits; 0 for a default.

    // In whole samples, horizontal and vertical.
    std::array<int, 2> searchRangeP = {24, 12};
    std::array<int, 2> searchRangeBNear = {12, 6};  ///< For the B picture next to its reference.
    std::array<int, 2> searchRangeBFar = {12, 6};

    std::array<bool, 3> framePredFrameDct = {true, true, true};
    std::array<bool, 3> intraVlcFormat = {true, true, true};
    std::array<bool, 3> alternateScan = {};

    bool customIntraMatrix = false;
    bool customNonIntraMatrix = false;
    mpeg2::QuantiserMatrix intraMatrix = mpeg2::kDefaultIntraMatrix;
    mpeg2::QuantiserMatrix nonIntraMatrix = mpeg2::kDefaultNonIntraMatrix;

    int motionSearchMode = kMixedSearch;
    bool adaptiveSearchRange = true;

    int rateControlMode = kConstantBitRate;
    // For `kConstantQuantisers`. 0 stands for 4, `quantI` + 1 and `quantP` + 1.
    int quantI = 0;
    int quantP = 0;
    int quantB = 0;

    int videoFormat = 5;       ///< Table 6-6: unspecified.
    std::string userDataText;  ///< Follows every sequence header.

    bool constrainedParameters = false;  ///< Set by the encoder: an MPEG-1 stream's constrained_parameters_flag.
};

}  // namespace kvx
