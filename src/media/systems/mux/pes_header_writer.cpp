/*
 * Writes PES packet headers in the MPEG-1 or MPEG-2 layout, and the header of DVD LPCM data.
 * `size` and `write_pes_header` both rely on `time_stamp_count`, so the announced size matches the
 * bytes written. The PES functions keep no state, but `LpcmHeaderWriter` carries its position
 * within a frame from packet to packet, so it must be called once for each, in stream order.
 */
#include "media/systems/mux/pes_header_writer.h"

#include <cmath>

#include "media/systems/syntax/codes.h"
#include "primitives/bitstream/start_code_writer.h"

namespace kvx::systems {
namespace {

constexpr int kLpcmFramesPerGroup = 20;

// Without a presentation time above 0, a decoding time is dropped too.
size_t time_stamp_count(const PesHeaderFields& fields) {
    return fields.presentation_time <= 0 ? 0 : fields.decoding_time <= 0 ? 1 : 2;
}

void write_time_stamps(BitWriter& bits, const PesHeaderFields& fields) {
    const auto write = [&bits, &fields](uint32_t prefix, double seconds) {
        bits.write(prefix, 4);
        write_time_stamp(bits, time_stamp_of(seconds) + fields.time_stamp_lead);
    };
    const size_t count = time_stamp_count(fields);
    if (count > 0) write(count == 2 ? 0b0011 : 0b0010, fields.presentation_time);
    if (count > 1) write(0b0001, fields.decoding_time);
}

void write_stuffing(BitWriter& bits, size_t size) {
    for (size_t i = 0; i < size; ++i) bits.write(0xFF, 8);
}

}  // namespace

int64_t time_stamp_of(double seconds) {
    // The 27 MHz clock holds the instants of common frame and field rates exactly (a field at 59.94 Hz is 450,450 of
    // its ticks); the division rounds every one that falls between two time stamp ticks alike, where rounding seconds
    // to the nearest tick would round them either way.
    return std::llround(seconds * kClockRate) / kClockTicksPerTimeStampTick;
}

void write_time_stamp(BitWriter& bits, int64_t ticks) {
    // The 33 bits go out in three groups, each closed by a marker bit: 90,000 ticks give 0, 2 and
    // 24,464.
    for (const auto& [shift, width] : {std::pair{30, 3}, {15, 15}, {0, 15}}) {
        bits.write(static_cast<uint32_t>(ticks >> shift), width);
        bits.write_flag(true);
    }
}

size_t PesHeaderFields::size() const {
    const size_t stamps_size = time_stamp_count(*this) * kTimeStampSize;
    // An MPEG-1 header without time stamps still spends one byte, `kNoTimeStamps`, in their place.
    return stuffing_size +
           (is_mpeg2 ? kPesFixedHeaderSize + stamps_size : kPacketPrefixSize + std::max<size_t>(stamps_size, 1));
}

void write_pes_header(BitWriter& bits, const PesHeaderFields& fields, size_t data_size) {
    const size_t stamps = time_stamp_count(fields);
    const size_t packet_length = fields.size() - kPacketPrefixSize + data_size;
    write_start_code(bits, fields.stream_id);
    // Counts the bytes after this field; a length beyond 16 bits is written as 0.
    bits.write(packet_length > UINT16_MAX ? 0 : packet_length, 16);
    if (fields.is_mpeg2) {
        bits.write(0b1000'0000, 8);
        bits.write_flag(stamps > 0);
        bits.write_flag(stamps > 1);
        bits.write(0, 6);
        // Time stamps and stuffing together must fit this byte's 255.
        bits.write(fields.size() - kPesFixedHeaderSize, 8);
        write_time_stamps(bits, fields);
        write_stuffing(bits, fields.stuffing_size);
    } else {
        write_stuffing(bits, fields.stuffing_size);
        write_time_stamps(bits, fields);
        constexpr uint8_t kNoTimeStamps = 0x0F;
        if (stamps == 0) bits.write(kNoTimeStamps, 8);
    }
}

LpcmHeaderWriter::LpcmHeaderWriter(const LpcmFormat& format)
    : format_byte_(dvd_lpcm_format_byte(format).value_or(0)),
      frame_size_(format.bit_rate() / 8 / kLpcmFramesPerSecond) {}

void LpcmHeaderWriter::write(BitWriter& bits, size_t payload_size) {
    constexpr uint8_t kNeutralDynamicRange = 0x80;
    // Counts the frames that start in this payload. With frames of 320 bytes and offset 0, a
    // payload of 2000 starts 7, and the next frame begins 7 * 320 - 2000 = 240 bytes into the
    // following payload, which starts 6.
    const size_t frames = (payload_size + frame_size_ - 1 - first_frame_offset_) / frame_size_;
    bits.write(frames, 8);
    bits.write(first_frame_offset_ + kDvdLpcmPointerBias, 16);
    bits.write(0, 3);  // emphasis, mute, reserved
    bits.write(frame_number_, 5);
    bits.write(format_byte_, 8);
    bits.write(kNeutralDynamicRange, 8);
    first_frame_offset_ += frames * frame_size_ - payload_size;
    frame_number_ = (frame_number_ + frames) % kLpcmFramesPerGroup;
}

}  // namespace kvx::systems
