/*
 * Guesses a container from the first twelve bytes of the input, read as three big-endian words and
 * compared with known signatures. The tests run in order and the first match wins; what none of
 * them claims ends as `kMpeg`.
 */
#include "media/core/splitter.h"

#include <algorithm>
#include <array>

#include "media/core/stream_records.h"

namespace kvx {
namespace {

constexpr uint32_t kMp4Brands[] = {fourcc("MSNV"), fourcc("isom"), fourcc("M4V "), fourcc("M4A "),
                                   fourcc("avc1"), fourcc("avs2"), fourcc("qt  "), fourcc("mp41"),
                                   fourcc("mp42"), fourcc("3gp4"), fourcc("3gp5"), fourcc("3gp6")};
// The second form has its marker byte in front, so the start code ends one byte later: 80 00 00 01
// B0.
constexpr uint32_t kAvsSequenceStart = 0x000001B0, kAvsMarkedPrefix = 0x80000001;
constexpr uint32_t kVc1SequenceStart = 0x0000010F, kAsfHeaderGuid = 0x3026B275;

}  // namespace

SystemStreamType probe_system_stream_type(DataReader& reader) {
    using enum SystemStreamType;
    std::array<uint8_t, 12> head;
    // An input with fewer than twelve bytes gives `kUndefined`, not `kMpeg`.
    if (reader.Reset() != Status::kOk || reader.PeekExactly(head) != Status::kOk) return kUndefined;
    const uint32_t first = load_be<uint32_t>(&head[0]), second = load_be<uint32_t>(&head[4]);
    const uint32_t third = load_be<uint32_t>(&head[8]);

    // MPEG-4 opens with the same start code as AVS, but the next one follows after a single byte.
    if (first == kAvsSequenceStart && head[5] != 0) return kAvs;
    if (first == kAvsMarkedPrefix && head[4] == (kAvsSequenceStart & 0xFF)) return kAvs;
    if (first == kVc1SequenceStart || head[3] == kRcvMarker) return kVc1;
    if (first == kAsfHeaderGuid) return kAsf;
    if (first == fourcc("RIFF") && third == fourcc("AVI ")) return kAvi;
    if (first == fourcc("FLV\1")) return kFlv;
    if (second == fourcc("ftyp") && std::ranges::count(kMp4Brands, third)) return kMp4;
    // An MP4 file may open with its `moov` box and have no `ftyp` before it.
    return second == fourcc("moov") ? kMp4 : kMpeg;
}

}  // namespace kvx
