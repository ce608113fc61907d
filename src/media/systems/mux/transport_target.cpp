#include "media/systems/mux/transport_target.h"

#include <algorithm>
#include <cmath>

#include "media/h264/levels.h"
#include "media/mpeg2/headers/levels.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/systems/syntax/lpcm.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using systems::StreamType;

constexpr int64_t kPacketBits = 8 * systems::kTransportPacketSize;

int64_t spacing_at(double bits_per_second) {
    return static_cast<int64_t>(kPacketBits * systems::kClockRate / bits_per_second) + 1;
}

/// The bytes of the multiplexing buffer MB of pictures that make up for a multiplex's packets and their headers, 4 ms
/// and 1/750 s of Rbx, where the bytes come at no less than 2 Mbit/s (2.4.2.3, 2.14.3.1).
double multiplex_buffering(double rbx) {
    return (0.004 + 1.0 / 750) * std::max(rbx, 2e6) / 8;
}

/// Pictures pass TB into MB, which drains at Rbx: each packet's payload takes as long. MB holds the multiplex's
/// buffering and `beyond` bytes more.
void pace_pictures(TransportTarget& target, double rbx, double beyond) {
    constexpr double kPayloadBits = 8.0 * (systems::kTransportPacketSize - 4);
    target.spacing = static_cast<int64_t>(kPayloadBits * systems::kClockRate / rbx) + 1;
    target.tb_drain = spacing_at(1.2 * rbx);
    target.multiplex_buffer = static_cast<int64_t>(8 * (multiplex_buffering(rbx) + beyond) * systems::kClockRate / rbx);
    target.multiplex_rate = std::llround(rbx);
}

TransportTarget picture_target(double rbx, int64_t eb, double beyond) {
    TransportTarget target{.buffer = DecoderBuffer(eb)};
    pace_pictures(target, rbx, beyond);
    return target;
}

/// Rbx is BitRate, 1200 MaxBR for the Baseline and Main profiles where the stream gives no HRD parameters, and EB its
/// CpbSize (2.14.3.1, ISO/IEC 14496-10 Annex E): the level's largest, so that MB holds the multiplex's buffering alone.
std::optional<TransportTarget> h264_target(ByteSpan unit) {
    constexpr uint8_t kSequenceParameterSet = 7;
    for (size_t at = find_start_code(unit); at + kStartCodeSize + 3 <= unit.size();
         at = find_start_code(unit, at + kStartCodePrefixSize)) {
        if ((unit[at + kStartCodePrefixSize] & 0x1F) != kSequenceParameterSet) continue;
        const int profile_idc = unit[at + kStartCodeSize], level_idc = unit[at + kStartCodeSize + 2];
        const h264::LevelLimits* level = h264::find_level(level_idc);
        if (!level) return std::nullopt;
        const double factor = h264::bit_rate_factor(profile_idc, true);
        return picture_target(factor * level->max_br, static_cast<int64_t>(factor * level->max_cpb / 8), 0);
    }
    return std::nullopt;
}

/// Rbx is Rmax of the level, and EB the VBV buffer that the sequence header states (2.4.2.3, ISO/IEC 13818-2 Tables
/// 8-12 and 8-13). Writers that know no buffer state a few kilobytes, which their pictures outgrow: a stream would
/// wait for room that never comes. Such a stream gets the level's largest buffer, which its decoders hold.
std::optional<TransportTarget> mpeg2_target(ByteSpan unit) {
    const std::optional<mpeg2::Sequence> sequence = mpeg2::find_sequence(unit);
    if (!sequence || !sequence->extension) return std::nullopt;
    const mpeg2::LevelLimits* level = mpeg2::find_level(sequence->extension->level());
    if (!level) return std::nullopt;
    constexpr int64_t kFewKilobytes = 64 * 1024;
    int64_t vbv =
        (int64_t{sequence->extension->vbv_buffer_size_extension} << 10 | sequence->header.vbv_buffer_size_value) *
        mpeg2::kVbvSizeUnit / 8;
    if (vbv < kFewKilobytes) vbv = level->vbv_buffer_size / 8;
    // MB holds what the level's largest VBV buffer holds beyond the one that EB is.
    return picture_target(level->bit_rate, vbv, static_cast<double>(level->vbv_buffer_size / 8 - vbv));
}

}  // namespace

void TransportTarget::drain_pictures_at(double rbx) {
    const auto old_rbx = static_cast<double>(multiplex_rate);
    const double beyond =
        static_cast<double>(multiplex_buffer) * old_rbx / (8.0 * systems::kClockRate) - multiplex_buffering(old_rbx);
    pace_pictures(*this, rbx, std::max(beyond, 0.0));
}

std::optional<TransportTarget> transport_target(StreamType type, ByteSpan first_unit, int channels,
                                                bool has_arrival_times) {
    if (type == StreamType::kH264) return h264_target(first_unit);
    if (type == StreamType::kMpeg2Video) return mpeg2_target(first_unit);
    // Sound: Rx of 2 Mbit/s; B of 3584 bytes for MPEG audio and for AAC of up to two channels, 8976 for up to eight
    // (2.4.2.3), 2592 for AC-3 (ATSC A/52 Annex A).
    const auto unit = static_cast<int64_t>(first_unit.size());
    int64_t size = 0;
    double rx = 2e6;
    if (type == StreamType::kMpeg1Audio || type == StreamType::kMpeg2Audio) size = 3584;
    if (type == StreamType::kAdtsAac) size = channels > 2 ? 8976 : 3584;
    if (type == StreamType::kAc3) size = 2592;
    if (type == StreamType::kBdavLpcm && has_arrival_times) {
        // No standard gives LPCM a B. Each of its chunks is one frame of 5 ms: it gets the B of other sound of its
        // channels, or room for two frames with their headers besides the multiplex's share of 736 bytes where that is
        // more, and their Rx, or a fifth more than its own rate. Its frames come at many times the rate of other sound,
        // so where the line between two clock references places them, they would come too late in so small a B: in
        // packets of 188 bytes it is sent as before, a little before its time.
        constexpr int64_t kFrameHeaders =
                              systems::kPesFixedHeaderSize + systems::kTimeStampSize + systems::kBdavLpcmHeaderSize,
                          kMultiplexShare = 736, kFramesPerSecond = 200;
        size = std::max<int64_t>(channels > 2 ? 8976 : 3584, 2 * (unit + kFrameHeaders) + kMultiplexShare);
        rx = std::max(rx, 1.2 * 8 * static_cast<double>(unit) * kFramesPerSecond);
    }
    if (size == 0) return std::nullopt;
    if (has_arrival_times) return TransportTarget{spacing_at(rx), spacing_at(rx), DecoderBuffer(size)};
    TransportTarget target{spacing_at(rx), spacing_at(rx), DecoderBuffer(size), size};
    target.take_unit(first_unit.size());
    return target;
}

}  // namespace kvx
