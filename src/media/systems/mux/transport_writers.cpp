#include "media/systems/mux/transport_writers.h"

#include <algorithm>

namespace kvx {
namespace {

using namespace systems;

constexpr uint8_t kStuffingByte = 0xFF;
/// The two bits above the arrival time say whether the stream may be copied.
constexpr int64_t kArrivalTimeMask = (1 << 30) - 1;

// ISO/IEC 13818-1 2.4.3.4
void write_adaptation_field(std::span<uint8_t> field, std::optional<int64_t> pcr) {
    constexpr uint8_t kPcrFlag = 0x10;
    std::ranges::fill(field, kStuffingByte);
    field[0] = static_cast<uint8_t>(field.size() - 1);
    if (field.size() > 1) field[1] = pcr ? kPcrFlag : 0;
    if (!pcr) return;
    const int64_t base = *pcr / kClockTicksPerTimeStampTick;
    store_be<uint32_t>(&field[2], static_cast<uint32_t>(base >> 1));
    store_be<uint16_t>(&field[6],
                       static_cast<uint16_t>((base & 1) << 15 | 0x3F << 9 | *pcr % kClockTicksPerTimeStampTick));
}

}  // namespace

TransportPacketWriter::TransportPacketWriter(const MultiplexPlan& plan, int pid, bool always_timed)
    : writer_(*plan.params.writer),
      pid_(pid),
      has_prefix_(plan.form == MultiplexForm::kBdav),
      is_timed_(always_timed || plan.params.system_type != SystemStreamType::kMpeg2TransportZeroTimed) {}

std::span<uint8_t> TransportPacketWriter::start_packet(int64_t clock, bool starts_unit, size_t payload_size,
                                                       std::optional<int64_t> pcr) {
    std::span<uint8_t> packet = writer_.TakeRoom((has_prefix_ ? kArrivalTimeSize : 0) + kTransportPacketSize);
    if (has_prefix_) {
        store_be<uint32_t>(packet.data(), is_timed_ ? static_cast<uint32_t>(clock & kArrivalTimeMask) : 0);
        packet = packet.subspan(kArrivalTimeSize);
    }
    const size_t field_size = kMaxPayloadSize - payload_size;
    packet[0] = kSyncByte;
    store_be<uint16_t>(&packet[1], static_cast<uint16_t>(starts_unit << 14 | pid_));
    packet[3] = static_cast<uint8_t>((field_size > 0) << 5 | (payload_size > 0) << 4 | continuity_counter_);
    if (payload_size > 0) continuity_counter_ = (continuity_counter_ + 1) % 16;
    if (field_size > 0) write_adaptation_field(packet.subspan(kTransportHeaderSize, field_size), pcr);
    return packet.last(payload_size);
}

Status TableWriter::WriteChunk(int64_t clock) {
    const std::span<uint8_t> payload = packets_.start_packet(clock, true, TransportPacketWriter::kMaxPayloadSize);
    payload[0] = 0;  // pointer_field
    std::fill(std::ranges::copy(section_, payload.begin() + 1).out, payload.end(), kStuffingByte);
    return packets_.write_packet();
}

Status PCRWriter::WriteChunk(int64_t clock) {
    packets_.start_packet(clock, false, 0, clock);
    return packets_.write_packet();
}

}  // namespace kvx
