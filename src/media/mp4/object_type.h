// The codes of the elementary stream descriptor (ISO/IEC 14496-1, 7.2.6), for its reader and its writer.
#pragma once

#include <cstdint>

namespace kvx::mp4 {

enum class DescriptorTag : uint8_t {
    kElementaryStream = 0x03,
    kDecoderConfig = 0x04,
    kDecoderSpecificInfo = 0x05,
    kSyncLayerConfig = 0x06,
    kInitialObject = 0x10,
};

/// objectTypeIndication
enum class ObjectType : uint8_t {
    kNone = 0,
    kMpeg4Visual = 0x20,
    kMpeg4Audio = 0x40,
    kMpeg2VideoSimple = 0x60,
    kMpeg2VideoMain = 0x61,
    kMpeg2VideoSnr = 0x62,
    kMpeg2VideoSpatial = 0x63,
    kMpeg2VideoHigh = 0x64,
    kMpeg2Video422 = 0x65,
    kMpeg2AacMain = 0x66,
    kMpeg2AacLowComplexity = 0x67,
    kMpeg2AacScalableRate = 0x68,
    kMpeg2Audio = 0x69,
    kMpeg1Video = 0x6A,
    kMpeg1Audio = 0x6B,
    kJpeg = 0x6C,
    kAc3 = 0xA5,  ///< Registered for the "ac-3" sample entry, which has no descriptor (ETSI TS 102 366 F.3).
    kDts = 0xA9,  ///< Core DTS, which nothing here decodes
    // Registered codings of sound that nothing here reads.
    kEac3 = 0xA6,
    kDtsHighResolution = 0xAA,
    kDtsMasterAudio = 0xAB,
    kDtsExpress = 0xAC,
    kOpus = 0xAD,
    kAc4 = 0xAE,
    // From the private range: they stand for sample entries that have no descriptor.
    kAvc = 0xF1,
    kH263 = 0xF2,
    kH261 = 0xF3,
    kAvs = 0xF4,
};

}  // namespace kvx::mp4
