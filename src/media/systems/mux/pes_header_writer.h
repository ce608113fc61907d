// The headers that program and transport streams share: of PES packets, and of the LPCM inside them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/media_data.h"
#include "media/systems/syntax/codes.h"
#include "media/systems/syntax/lpcm.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::systems {

/// The time stamp of an instant: the system clock then DIV 300 (ISO/IEC 13818-1 2.4.3.7).
int64_t time_stamp_of(double seconds);
/// The tick of the system clock at or before an instant. Two sums of one time may round it apart in the last bit, so
/// an instant that falls a hair short of a tick keeps that tick. Inline, since every packet of a transport stream is
/// timed here.
inline int64_t clock_at(double seconds) {
    // A hundredth of a tick is far more than that rounding within a day, and less than the instants of any usual
    // sample or frame rate come short of the next tick (those of 44.1 kHz by a 49th).
    constexpr double kTolerance = 0.01;
    return static_cast<int64_t>(seconds * kClockRate + kTolerance);
}
/// The instant on the data's time line of bytes sent at `clock`, where the clock runs `delay` seconds behind it; 0 for
/// a clock of 0, which no packet is sent at.
inline double time_of_clock(int64_t clock, double delay) {
    return clock > 0 ? static_cast<double>(clock) / kClockRate + delay : 0;
}
/// The 33 low bits in parts of 3, 15 and 15, each followed by a marker bit.
void write_time_stamp(BitWriter& bits, int64_t ticks);

struct PesHeaderFields {
    bool is_mpeg2 = true;
    int stream_id = 0;
    double presentation_time = kNoTime;  ///< Written when above 0
    double decoding_time = kNoTime;      ///< Written when both are
    int64_t time_stamp_lead = 0;         ///< Ticks added to both
    size_t stuffing_size = 0;

    size_t size() const;
};

/// `data_size` counts all that follows the header. A packet too long for its length field gets a length of 0.
void write_pes_header(BitWriter& bits, const PesHeaderFields& fields, size_t data_size);

/// Writes the header of DVD LPCM packets, from the frame count on. A frame lasts 1/600 s.
class LpcmHeaderWriter {
public:
    explicit LpcmHeaderWriter(const LpcmFormat& format);
    void write(BitWriter& bits, size_t payload_size);

private:
    uint8_t format_byte_;
    size_t frame_size_;
    size_t first_frame_offset_ = 0;
    size_t frame_number_ = 0;
};

}  // namespace kvx::systems
