// The numbers that the readers and writers of MPEG systems streams share (ISO/IEC 13818-1, ISO/IEC 11172-1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx::systems {

/// Time stamps count 33 bits at 90 kHz; clock references count 300 times as fast.
inline constexpr int64_t kTimeStampRate = 90'000;
inline constexpr int64_t kTimeStampPeriod = int64_t{1} << 33;
inline constexpr int64_t kClockTicksPerTimeStampTick = 300;
inline constexpr int64_t kClockRate = kTimeStampRate * kClockTicksPerTimeStampTick;
/// Seconds: a multiplexer takes no later time, which would overflow its count of clock ticks.
inline constexpr double kLatestTime = 1e10;

/// The byte behind the prefix 00 00 01 (Table 2-22).
namespace stream_id {
inline constexpr uint8_t kProgramEnd = 0xB9;
inline constexpr uint8_t kPack = 0xBA;
inline constexpr uint8_t kSystemHeader = 0xBB;
inline constexpr uint8_t kProgramStreamMap = 0xBC;
inline constexpr uint8_t kPrivate1 = 0xBD;
inline constexpr uint8_t kPadding = 0xBE;
inline constexpr uint8_t kPrivate2 = 0xBF;
inline constexpr uint8_t kExtended = 0xFD;
}  // namespace stream_id

struct IdRange {
    int first = 0;
    int last = 0;
    constexpr bool contains(int id) const { return id >= first && id <= last; }
};

inline constexpr IdRange kAudioStreamIds = {0xC0, 0xDF};
inline constexpr IdRange kVideoStreamIds = {0xE0, 0xEF};
inline constexpr IdRange kExtensionStreamIds = {0xFA, 0xFE};

/// On DVD the first payload byte of private stream 1 names a sub-stream.
inline constexpr IdRange kSubPictureIds = {0x20, 0x27};
inline constexpr IdRange kAc3SubStreamIds = {0x80, 0x87};
inline constexpr IdRange kDtsSubStreamIds = {0x88, 0x8F};
inline constexpr IdRange kLpcmSubStreamIds = {0xA0, 0xA7};

/// The sub-stream id, the number of frames that begin in the packet and a pointer to the first.
inline constexpr size_t kSubStreamHeaderSize = 4;
/// LPCM adds a frame number, its format and a dynamic range byte. Transport streams leave out the sub-stream id.
inline constexpr size_t kLpcmHeaderSize = 7;

/// stream_type (Table 2-34, and the private values in common use).
enum class StreamType : uint8_t {
    kMpeg1Video = 0x01,
    kMpeg2Video = 0x02,
    kMpeg1Audio = 0x03,
    kMpeg2Audio = 0x04,
    kPrivateData = 0x06,
    kAdtsAac = 0x0F,
    kMpeg4Video = 0x10,
    kLatmAac = 0x11,
    kIpmp = 0x1A,
    kH264 = 0x1B,
    kHevc = 0x24,
    kBdavLpcm = 0x80,
    kAc3 = 0x81,
    kDts = 0x82,
    kLpcm = 0x83,
    kEnhancedAc3 = 0x87,
    kVc1 = 0xEA,
    kNone = 0xFF,
};

/// The prefix, the stream id and the 16-bit length of what follows.
inline constexpr size_t kPacketPrefixSize = 6;
/// An MPEG-2 PES header up to PES_header_data_length.
inline constexpr size_t kPesFixedHeaderSize = 9;
inline constexpr size_t kTimeStampSize = 5;
inline constexpr size_t kMpeg1PackHeaderSize = 12;
inline constexpr size_t kMpeg2PackHeaderSize = 14;
/// The most stuffing bytes that a pack header of MPEG-2 states, each 0xFF (ISO/IEC 13818-1 2.5.3.4).
inline constexpr size_t kMostPackStuffing = 7;
/// The byte that stuffs headers, sections and adaptation fields (ISO/IEC 13818-1 2.4.3.5, 2.4.3.7, 2.5.3.4).
inline constexpr uint8_t kStuffingByte = 0xFF;

inline constexpr uint8_t kSyncByte = 0x47;
inline constexpr size_t kTransportPacketSize = 188;
inline constexpr size_t kTransportHeaderSize = 4;
/// What a BDAV stream puts before each transport packet.
inline constexpr size_t kArrivalTimeSize = 4;
/// What a recording of a DVB or ISDB channel may keep behind each transport packet: the parity of its RS(204, 188)
/// code, which a reader passes over.
inline constexpr size_t kParitySize = 16;

namespace pid {
inline constexpr int kProgramAssociation = 0x0000;
inline constexpr int kConditionalAccess = 0x0001;
inline constexpr int kStreamDescription = 0x0002;
inline constexpr int kSelectionInformation = 0x001F;  ///< The last of the PIDs kept for tables
inline constexpr int kAtscTables = 0x1FFB;
inline constexpr int kNull = 0x1FFF;
}  // namespace pid

enum class TableId : uint8_t { kProgramAssociation = 0x00, kProgramMap = 0x02, kSelectionInformation = 0x7F };

inline constexpr size_t kCrcSize = 4;

/// The PID of the transport packet that begins at `packet`.
constexpr int pid_of(const uint8_t* packet) {
    return (packet[1] & 0x1F) << 8 | packet[2];
}

}  // namespace kvx::systems
