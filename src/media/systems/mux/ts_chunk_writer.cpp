#include "media/systems/mux/ts_chunk_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kvx {

using namespace systems;

MPEG2TSChunkWriter::MPEG2TSChunkWriter(const MultiplexPlan& plan, const StreamPlan& stream, TransportPacketBlock& block)
    : MPEG2ChunkWriter(plan, stream), packets_(plan, block, stream.pid, false) {
    if (stream.stream_type == StreamType::kLpcm) lpcm_header_.emplace(stream.lpcm_format());
    if (stream.frame_rate > 0) picture_interval_ = static_cast<int64_t>(kClockRate / stream.frame_rate);
}

Status MPEG2TSChunkWriter::start_pes_packet(int64_t clock) {
    headers_.clear();
    write_headers();
    std::optional<int64_t> pcr;
    if (clock_reference_ || brings_clock_reference(clock)) pcr = next_clock_reference(clock);
    const ByteSpan headers = headers_.bytes();
    const size_t capacity = TransportPacketWriter::kMaxPayloadSize - (pcr ? TransportPacketWriter::kPcrFieldSize : 0);
    const size_t size = std::min(capacity, headers.size() + buffer_.first_chunk_size());
    // The private header enters the receiver's buffer with the payload.
    enter_target(clock, size - headers.size() + private_header_.bytes().size());
    const std::span<uint8_t> payload = packets_.start_packet(clock, true, size, pcr);
    std::ranges::copy(headers, payload.begin());
    buffer_.ReleaseData(payload.subspan(headers.size()));
    return packets_.write_packet();
}

void MPEG2TSChunkWriter::write_headers() {
    const auto chunk = buffer_.GatherData(buffer_.first_chunk_size());
    private_header_.clear();
    WritePrivateHeader(chunk.size);
    const PesHeaderFields fields = {.stream_id = stream_.stream_id,
                                    .presentation_time = chunk.presentation_time,
                                    .decoding_time = chunk.decoding_time,
                                    .time_stamp_lead = plan_.time_stamp_lead};
    write_pes_header(headers_, fields, private_header_.bytes().size() + chunk.size);
    headers_.append(private_header_);
}

void MPEG2TSChunkWriter::WritePrivateHeader(size_t payload_size) {
    if (lpcm_header_) lpcm_header_->write(private_header_, payload_size);
    if (stream_.stream_type != StreamType::kBdavLpcm) return;
    const BdavLpcmCodes codes = bdav_lpcm_codes(stream_.lpcm_format(), stream_.audio()->channel_mask).value();
    private_header_.write(payload_size, 16);
    private_header_.write(codes.channel_assignment, 4);
    private_header_.write(codes.sampling_frequency, 4);
    private_header_.write(codes.bits_per_sample, 2);
    private_header_.write(0, 6);
}

void MPEG2TSChunkWriter::find_target() {
    const AudioStreamRecord* audio = stream_.audio();
    target_ = transport_target(stream_.stream_type, buffer_.first_chunk_bytes(), audio ? audio->channels : 0,
                               plan_.form == MultiplexForm::kBdav);
    if (target_) multiplex_drain_ = MultiplexDrain(target_->multiplex_rate);
    target_sought_ = true;
}

void MPEG2TSChunkWriter::update_ready(const Ready& now) {
    ready_of_ = now;
    // Before the first packet of a chunk, all of it is left.
    target_->take_unit(now.bytes_left);
    keep_up_with_decoding(now.last_clock, now.bytes_left);
    ready_clock_ = earliest_after(now.last_clock, now.bytes_left);
    ready_time_ = time_of_clock(ready_clock_, plan_.params.delay);
}

void MPEG2TSChunkWriter::keep_up_with_decoding(int64_t last, size_t bytes_left) {
    if (target_->multiplex_buffer == 0) return;
    if (std::max(last + target_->tb_drain, multiplex_drain_.next_at()) <= latest_with(bytes_left)) return;
    // At a rate R, MB passes the bytes left on in 8 bytes / R; TB takes a packet in 8 * 188 / 1.2 R, after the packet
    // before and for the last, and MB the last payload in 8 * 184 / R (see `latest_with`); a tick each for rounding.
    constexpr double kPayload = systems::kTransportPacketSize - 4, kPacket = systems::kTransportPacketSize;
    constexpr int64_t kRounding = 4;
    const int64_t time_left = removal_clock() - last - kRounding;
    if (time_left < picture_interval_) return;
    const double needed = 8.0 * kClockRate * (static_cast<double>(bytes_left) + 2 * kPacket / 1.2 + kPayload) /
                          static_cast<double>(time_left);
    // A quarter more leaves the clock line room, and a stream that keeps outrunning its receiver changes it a few
    // times only.
    constexpr double kMargin = 1.25;
    target_->drain_pictures_at(kMargin * std::max(needed, static_cast<double>(target_->multiplex_rate)));
    multiplex_drain_ = MultiplexDrain(target_->multiplex_rate);
    deadline_behind_ = deadline_behind();
}

double MPEG2TSChunkWriter::lead_horizon(double limit) {
    seek_target();
    if (!target_) return 0;
    if (target_->multiplex_buffer > 0) return limit;
    return std::min(limit, static_cast<double>(buffer_fill()) / kClockRate);
}

int64_t MPEG2TSChunkWriter::needed_lead(double horizon) const {
    if (!target_ || buffer_.empty()) return 0;
    int64_t needed = 0;
    visit_arrivals(horizon, [&](int64_t lateness, int64_t) { needed = std::max(needed, lateness); });
    if (target_->multiplex_buffer > 0) needed = std::min(needed, most_picture_lead());
    return (needed + kClockTicksPerTimeStampTick - 1) / kClockTicksPerTimeStampTick;
}

int64_t MPEG2TSChunkWriter::most_picture_lead() const {
    // Pictures that came sooner than their buffer fills at its pace would overflow it.
    const auto delay = static_cast<int64_t>(plan_.params.delay * kClockRate);
    return std::max<int64_t>(buffer_fill() - delay, 0);
}

bool MPEG2TSChunkWriter::reaches_most_lead(double horizon) const {
    if (!target_ || target_->multiplex_buffer == 0 || buffer_.empty()) return false;
    const int64_t most = most_picture_lead();
    bool reaches = false;
    visit_arrivals(horizon, [&](int64_t lateness, int64_t) { reaches |= lateness >= most; });
    return reaches;
}

bool MPEG2TSChunkWriter::is_clear_of_lead() const {
    // Waiting costs memory where a stream brings many bytes: a smaller one waits for its horizon, which settles its
    // lead exactly.
    constexpr size_t kCheapWait = size_t{256} << 10;
    if (!target_) return true;
    if (buffer_.stored_bytes() < kCheapWait) return false;
    std::optional<int64_t> first;
    int64_t latest = INT64_MIN, before_last = 0, last = 0, largest = 0, chunks = 0;
    visit_arrivals(std::numeric_limits<double>::infinity(), [&](int64_t lateness, int64_t packets) {
        if (!first) first = lateness;
        latest = std::max(latest, lateness);
        before_last = std::exchange(last, lateness);
        largest = std::max(largest, packets);
        ++chunks;
    });
    return chunks >= 2 && latest <= 0 && last <= *first && last <= before_last &&
           last + 2 * largest * target_->spacing <= 0;
}

int64_t MPEG2TSChunkWriter::deadline_behind() const {
    constexpr size_t kFull = TransportPacketWriter::kMaxPayloadSize;
    // MB passes the payload on at its pace, and TB the packets at theirs, however few bytes the last of each access
    // unit brings: the units' packets take as long as the slower of the two, and TB's time for the last packet.
    int64_t deadline = INT64_MAX, multiplex_drain = 0, transport_drain = 0;
    bool is_first = true;
    buffer_.visit_front(buffer_.stored_bytes(), [&](double time, size_t bytes) {
        if (std::exchange(is_first, false)) return;
        multiplex_drain += drain_of(bytes);
        transport_drain += static_cast<int64_t>((bytes + kFull - 1) / kFull) * target_->tb_drain;
        const int64_t removal = (time_stamp_of(time) + plan_.time_stamp_lead) * kClockTicksPerTimeStampTick;
        deadline = std::min(deadline, removal - std::max(multiplex_drain + target_->tb_drain, transport_drain));
    });
    return deadline;
}

int64_t MPEG2TSChunkWriter::next_clock_reference(int64_t clock) {
    const int64_t wanted = clock_reference_.value_or(clock);
    clock_reference_.reset();
    return last_clock_reference_ = std::max(wanted, last_clock_reference_ + 1);
}

}  // namespace kvx
