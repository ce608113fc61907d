#include "media/systems/mux/ps_chunk_writer.h"

#include <algorithm>
#include <utility>

#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/mpeg2/headers/levels.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "primitives/bitstream/start_code_writer.h"

namespace kvx {
namespace {

using namespace systems;

constexpr int64_t kRateUnit = MultiplexPlan::kRateUnit;
constexpr uint8_t kPaddingByte = 0xFF;
constexpr size_t kMaxPacketHeadersSize = kPesFixedHeaderSize + 2 * kTimeStampSize + kLpcmHeaderSize;
/// The least and the most that the headers of a pack and its packet take: those of MPEG-1 without time stamps, and of
/// MPEG-2 with both and a private header.
constexpr size_t kLeastPackOverhead = kMpeg1PackHeaderSize + kPacketPrefixSize,
                 kMostPackOverhead = kMpeg2PackHeaderSize + kMaxPacketHeadersSize;
/// 27 MHz ticks before its decoding time by which packs that have to hurry bring in the last byte of an access unit,
/// and after it by which the clock has passed a unit that no rate brings in time: its time stepped back, as where
/// recordings were joined, and the packs go on at the programme's rate.
constexpr int64_t kHurriedLead = kClockRate / 100, kMostHurriedLateness = kClockRate;
/// The sync information and the start of the bit stream information (bsid to lfeon), which tell a frame's size and
/// channels (ATSC A/52 5.3, 5.4).
constexpr size_t kAc3FrameHead = ac3::kSyncInfoSize + 2;

/// As much of `value` as `width` bits can say.
void write_saturated(BitWriter& bits, int64_t value, int width) {
    bits.write(static_cast<uint32_t>(std::min(value, (int64_t{1} << width) - 1)), width);
}

}  // namespace

MPEG2PSChunkWriter::MPEG2PSChunkWriter(const MultiplexPlan& plan, const StreamPlan& stream,
                                       DecoderBuffer* decoder_buffer)
    : MPEG2ChunkWriter(plan, stream),
      decoder_buffer_(decoder_buffer),
      is_mpeg2_(plan.params.system_type != SystemStreamType::kMpeg1Program),
      pack_(plan.params.packet_size) {
    if (stream.stream_type == StreamType::kAc3) unsplit_frame_head_ = kAc3FrameHead;
    if (stream.stream_type == StreamType::kLpcm) {
        lpcm_header_.emplace(stream.lpcm_format());
        block_size_ = dvd_lpcm_block_size(stream.lpcm_format());
    }
}

void MPEG2PSChunkWriter::size_buffer_by_sequence() {
    is_buffer_sized_ = true;
    if (stream_.stream_type != StreamType::kMpeg1Video && stream_.stream_type != StreamType::kMpeg2Video) return;
    const std::optional<mpeg2::Sequence> sequence = mpeg2::find_sequence(buffer_.first_chunk_bytes());
    // A stream that states no rate states no buffer that it keeps to either: its pictures may bring more than any.
    if (!sequence || sequence->bit_rate() == 0) return;
    // The largest VBV buffer of the level, or of a constrained parameters stream: what its decoders hold, where the
    // stream's own may be stated too small.
    const mpeg2::LevelLimits* level = sequence->extension ? mpeg2::find_level(sequence->extension->level()) : nullptr;
    int64_t vbv_bits = level ? level->vbv_buffer_size : 0;
    if (!sequence->extension && sequence->header.constrained_parameters_flag)
        vbv_bits = mpeg2::kConstrainedVbvBufferSize;
    if (vbv_bits == 0) return;
    decoder_buffer_->resize(std::min(decoder_buffer_->size(), vbv_bits / 8 + static_cast<int64_t>(pack_.size())));
}

Status MPEG2PSChunkWriter::WriteChunk(int64_t clock, bool flush) {
    headers_.clear();
    const bool is_pack = plan_.form == MultiplexForm::kProgram;
    const int64_t rate = is_pack ? pack_rate(clock) : 0;
    if (is_pack) WritePackHeader(clock, rate);
    const size_t used = headers_.bytes().size();
    // Only the smallest packs with the largest system headers come to this.
    if (used + kMaxPacketHeadersSize + block_size_ > pack_.size()) return Status::kOutOfRange;

    const size_t room = pack_.size() - used;
    const size_t available = buffer_.GatherData(room, plan_.params.alignment_mask).size;
    const bool more_may_fit = available < room && available == buffer_.stored_bytes();
    if (more_may_fit && !ended_ && !flush) return Status::kNeedMoreInput;

    write_packet(room, clock);
    system_header_due_ = false;
    if (is_pack) last_pack_ticks_ = plan_.pack_ticks(rate);
    return plan_.params.writer->PutData(pack_);
}

// ISO/IEC 13818-1 2.5.3.3: program_mux_rate may change from pack to pack, and the bytes of a pack arrive at it
// (2.5.2.2). At the programme's rate the clock falls behind data that comes faster than it: each pack then takes
// longer than the data's time on the time line, until the SCR has run past the decoding times of what the packs
// carry. A pack whose access unit would come too late at that rate, even in packs that carried nothing else, goes as
// fast as brings the unit in shortly before its decoding time, within the system header's rate_bound; the next is
// judged anew.
int64_t MPEG2PSChunkWriter::pack_rate(int64_t clock) const {
    const int64_t rate = plan_.mux_rate;
    if (buffer_.empty()) return rate;
    const int64_t decoding = time_stamp_of(buffer_.first_chunk_time()) * kClockTicksPerTimeStampTick;
    const auto packs_for_unit = [&](size_t overhead) {
        const size_t payload = pack_.size() - overhead;
        return std::max<int64_t>(static_cast<int64_t>((buffer_.first_chunk_size() + payload - 1) / payload), 1);
    };
    if (clock + packs_for_unit(kLeastPackOverhead) * plan_.pack_ticks(rate) <= decoding ||
        clock - decoding > kMostHurriedLateness)
        return rate;
    int64_t ticks = (decoding - kHurriedLead - clock) / packs_for_unit(kMostPackOverhead);
    if (!is_mpeg2_) ticks -= ticks % kClockTicksPerTimeStampTick;
    if (ticks <= 0) return plan_.rate_bound;
    const int64_t hurried = (static_cast<int64_t>(pack_.size()) * kClockRate + ticks - 1) / ticks;
    return std::clamp((hurried + kRateUnit - 1) / kRateUnit * kRateUnit, rate, plan_.rate_bound);
}

void MPEG2PSChunkWriter::WritePackHeader(int64_t clock, int64_t rate) {
    write_start_code(headers_, stream_id::kPack);
    headers_.write(is_mpeg2_ ? 0b01 : 0b0010, is_mpeg2_ ? 2 : 4);
    write_time_stamp(headers_, clock / kClockTicksPerTimeStampTick);
    if (is_mpeg2_) headers_.write(clock % kClockTicksPerTimeStampTick, 9);
    headers_.write_flag(true);
    headers_.write(rate / kRateUnit, 22);
    headers_.write_flag(true);
    if (is_mpeg2_) headers_.write(0b1'11111'000, 9);  // marker_bit, reserved, pack_stuffing_length
    if (system_header_due_) write_system_header();
}

// ISO/IEC 13818-1 2.5.3.5
void MPEG2PSChunkWriter::write_system_header() {
    const std::vector<BufferBound>& bounds = plan_.buffer_bounds;
    const auto count = [&bounds](IdRange ids) {
        return std::ranges::count_if(bounds, [ids](const BufferBound& bound) { return ids.contains(bound.stream_id); });
    };
    write_start_code(headers_, stream_id::kSystemHeader);
    headers_.write(6 + 3 * bounds.size(), 16);
    headers_.write_flag(true);
    headers_.write(plan_.rate_bound / kRateUnit, 22);
    headers_.write_flag(true);
    headers_.write(count(kAudioStreamIds), 6);
    headers_.write(0b0000'1, 5);  // Not fixed, constrained or locked; marker_bit
    headers_.write(count(kVideoStreamIds), 5);
    headers_.write(is_mpeg2_ ? 0x7F : 0xFF, 8);
    for (const BufferBound& bound : bounds) {
        headers_.write(bound.stream_id, 8);
        headers_.write(0b11, 2);
        headers_.write_flag(bound.in_kilobytes);
        headers_.write(bound.bytes / (bound.in_kilobytes ? 1024 : 128), 13);
    }
}

void MPEG2PSChunkWriter::write_packet(size_t room, int64_t clock) {
    const uint8_t stop_mask = plan_.params.alignment_mask;
    PesHeaderFields fields = {.is_mpeg2 = is_mpeg2_, .stream_id = stream_.stream_id};
    const auto capacity = [&] { return room - fields.size() - private_header_size(); };

    const Gathered unstamped = buffer_.GatherData(capacity(), stop_mask);
    fields.presentation_time = unstamped.presentation_time;
    fields.decoding_time = unstamped.decoding_time;
    // Where what was gathered fits the room that the stamps leave, a gather of that room would end where it did.
    const size_t stamped_capacity = capacity() - capacity() % block_size_;
    Gathered payload = unstamped.size <= stamped_capacity ? unstamped : buffer_.GatherData(stamped_capacity, stop_mask);
    if (payload.cut_chunk_head > 0 && payload.cut_chunk_head < std::min(unsplit_frame_head_, payload.size))
        payload = buffer_.GatherData(payload.size - payload.cut_chunk_head, stop_mask);
    // The time stamps may have pushed their own access unit out of the packet.
    if (payload.access_unit_count == 0) fields.presentation_time = kNoTime;

    // A padding packet needs more than its own header; stuffing takes the place of dropped time stamps too.
    const size_t spare = capacity() - payload.size;
    const bool is_full = payload.size < unstamped.size && block_size_ == 1;
    const size_t padding_size = !is_full && spare > kPacketPrefixSize ? spare : 0;
    fields.stuffing_size = spare - padding_size;
    write_pes_header(headers_, fields, private_header_size() + payload.size);
    WritePrivateHeader(payload);

    if (decoder_buffer_) {
        // The private header enters the buffer with the payload (2.5.2.1), as bytes of the first access unit.
        size_t private_header = private_header_size();
        buffer_.visit_front(payload.size, [&](double time, size_t bytes) {
            const int64_t removal = time_stamp_of(time) * kClockTicksPerTimeStampTick;
            decoder_buffer_->add(clock, removal, bytes + std::exchange(private_header, 0));
        });
    }
    const auto payload_start = std::ranges::copy(headers_.bytes(), pack_.begin()).out;
    buffer_.ReleaseData({payload_start, payload.size});
    if (padding_size == 0) return;
    const std::span<uint8_t> padding = std::span(pack_).last(padding_size);
    std::ranges::fill(padding, kPaddingByte);
    store_be<uint32_t>(&padding[0], 0x100 | stream_id::kPadding);
    store_be<uint16_t>(&padding[4], static_cast<uint16_t>(padding_size - kPacketPrefixSize));
}

size_t MPEG2PSChunkWriter::private_header_size() const {
    return lpcm_header_ ? kLpcmHeaderSize : stream_.stream_type == StreamType::kAc3 ? kSubStreamHeaderSize : 0;
}

void MPEG2PSChunkWriter::WritePrivateHeader(const Gathered& payload) {
    if (private_header_size() == 0) return;
    headers_.write(stream_.sub_stream_id, 8);
    if (lpcm_header_) return lpcm_header_->write(headers_, payload.size);
    // The pointer counts from 1; 0 says that no frame begins here.
    write_saturated(headers_, payload.access_unit_count, 8);
    headers_.write(payload.access_unit_count > 0 ? payload.access_unit_offset + 1 : 0, 16);
}

}  // namespace kvx
