// The results of reading and decoding JPEG images.
#pragma once

namespace kvx::jpeg {

enum class JpegStatus {
    kOk = 0,
    kNotImplemented = -1,
    kInternalError = -2,
    kWrongParameters = -3,
    kDataEnded = -4,
    kFileError = -5,
    kOutOfMemory = -6,
    kBadSegmentData = -7,
    kBadFrameSegment = -8,
    kBadQuantTableSegment = -9,
    kBadHuffmanTableSegment = -10,
    kBadScanSegment = -11,
    kWrongRestartMarker = -12,
};

const char* StatusText(JpegStatus status);

}  // namespace kvx::jpeg
