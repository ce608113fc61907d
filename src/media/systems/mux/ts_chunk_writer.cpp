#include "media/systems/mux/ts_chunk_writer.h"

#include <algorithm>
#include <cmath>

namespace kvx {

using namespace systems;

MPEG2TSChunkWriter::MPEG2TSChunkWriter(const MultiplexPlan& plan, const StreamPlan& stream, TransportPacketBlock& block)
    : MPEG2ChunkWriter(plan, stream), packets_(plan, block, stream.pid, false) {
    if (stream.stream_type == StreamType::kLpcm) lpcm_header_.emplace(stream.lpcm_format());
}

Status MPEG2TSChunkWriter::start_pes_packet(int64_t clock) {
    headers_.clear();
    write_headers();
    std::optional<int64_t> pcr;
    if (stream_.pid == plan_.pcr_pid) pcr = next_clock_reference(clock);
    const ByteSpan headers = headers_.bytes();
    const size_t capacity = TransportPacketWriter::kMaxPayloadSize - (pcr ? TransportPacketWriter::kPcrFieldSize : 0);
    const size_t size = std::min(capacity, headers.size() + buffer_.first_chunk_size());
    enter_target(clock, size - headers.size());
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
                                    .decoding_time = chunk.decoding_time};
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

int64_t MPEG2TSChunkWriter::next_clock_reference(int64_t clock) {
    return last_clock_reference_ = std::max(clock, last_clock_reference_ + 1);
}

}  // namespace kvx
