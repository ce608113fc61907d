/*
 * Gathers transport packets in one shared block and hands them to the output a block at a time.
 * The table and clock writers both call `start_packet`, fill any payload, then call
 * `write_packet`, which reaches `write_block` once a block is full.
 */
#include "media/systems/mux/transport_writers.h"

#include <algorithm>

namespace kvx {
namespace {

using namespace systems;

}  // namespace

// A block is never smaller than a packet, so one packet completes at most one block.
TransportPacketBlock::TransportPacketBlock(const MultiplexPlan& plan)
    : writer_(*plan.params.writer),
      packet_size_((plan.form == MultiplexForm::kBdav ? kArrivalTimeSize : 0) + kTransportPacketSize),
      block_size_(std::max(writer_.BlockSize(), packet_size_)),
      bytes_(block_size_ + packet_size_) {}

// Needs at least a full block laid out. With blocks of 1000 bytes, the sixth 188-byte packet fills
// 1128, and 128 move to the front, even when the write fails.
Status TransportPacketBlock::write_block() {
    const Status status = writer_.PutData(std::span(bytes_).first(block_size_));
    const std::span<const uint8_t> rest = std::span(bytes_).subspan(block_size_, filled_ - block_size_);
    std::ranges::copy(rest, bytes_.begin());
    filled_ = rest.size();
    return status;
}

TransportPacketWriter::TransportPacketWriter(const MultiplexPlan& plan, TransportPacketBlock& block, int pid,
                                             bool always_timed)
    : block_(block),
      header_(uint32_t{kSyncByte} << 24 | uint32_t{static_cast<uint16_t>(pid)} << 8),
      has_prefix_(plan.form == MultiplexForm::kBdav),
      is_timed_(always_timed || plan.params.system_type != SystemStreamType::kMpeg2TransportZeroTimed) {}

// ISO/IEC 13818-1 2.4.3.4
void TransportPacketWriter::write_adaptation_field(std::span<uint8_t> field, std::optional<int64_t> pcr) {
    constexpr uint8_t kPcrFlag = 0x10;
    std::ranges::fill(field, kStuffingByte);
    // The length byte doesn't count itself: a field of one byte holds 0 and has no flags.
    field[0] = static_cast<uint8_t>(field.size() - 1);
    if (field.size() > 1) field[1] = pcr ? kPcrFlag : 0;
    if (!pcr) return;
    // For 1000 ticks, base 3 and extension 100 give 1, then 0xFE64.
    const int64_t base = *pcr / kClockTicksPerTimeStampTick;
    store_be<uint32_t>(&field[2], static_cast<uint32_t>(base >> 1));
    store_be<uint16_t>(&field[6],
                       static_cast<uint16_t>((base & 1) << 15 | 0x3F << 9 | *pcr % kClockTicksPerTimeStampTick));
}

Status TableWriter::WriteChunk(int64_t clock) {
    const std::span<uint8_t> payload = packets_.start_packet(clock, true, TransportPacketWriter::kMaxPayloadSize);
    payload[0] = 0;  // pointer_field
    std::fill(std::ranges::copy(section_, payload.begin() + 1).out, payload.end(), kStuffingByte);
    return packets_.write_packet();
}

Status PCRWriter::WriteChunk(int64_t clock) {
    last_clock_reference_ = clock;
    // Without payload, the packet leaves the continuity counter unchanged.
    packets_.start_packet(clock, false, 0, clock);
    return packets_.write_packet();
}

}  // namespace kvx
