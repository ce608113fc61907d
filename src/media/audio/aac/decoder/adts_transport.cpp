#include "media/audio/aac/decoder/adts_transport.h"

namespace kvx::aac {
namespace {

constexpr size_t kSyncBytes = 3;
constexpr size_t kCrcBytes = AdtsHeader::kCrcBytes;

/// Of the first three bytes, all but protection_absent, private_bit and the start of channel_configuration: what
/// every frame of a stream repeats.
constexpr uint32_t kSyncPatternMask = 0xFFFEFC;

uint32_t sync_pattern_at(const uint8_t* bytes) {
    return (bytes[0] << 16 | bytes[1] << 8 | bytes[2]) & kSyncPatternMask;
}

bool has_block_crcs(const AdtsHeader& header) {
    return !header.protection_absent && header.block_count() > 1;
}

/// A longer frame means that the syncword was a chance match.
size_t longest_frame(const AdtsHeader& header) {
    if (header.channels() == 0) return header.block_count() * kInputUnitBytes;
    const size_t block = header.channels() * kMaxBitsPerChannel / 8 + (has_block_crcs(header) ? kCrcBytes : 0);
    return header.size() + header.block_count() * block;
}

/// Nothing for a chance syncword.
std::optional<AdtsHeader> plausible_header(ByteSpan bytes) {
    const std::optional<AdtsHeader> header = aac_read_adts_header(bytes);
    if (!header || header->frame_length > longest_frame(*header)) return std::nullopt;
    return header;
}

enum class NewStream { kNo, kYes, kUndecided };

/// Joined files and changed programmes go on in frames of another pattern. A frame of it counts as the start of a
/// new stream only when the next frame confirms that pattern.
NewStream new_stream_at(ByteSpan bytes) {
    const uint32_t pattern = sync_pattern_at(bytes.data());
    if (bytes.size() < AdtsHeader::kBytes) return NewStream::kUndecided;
    const std::optional<AdtsHeader> header = plausible_header(bytes);
    if (!header || header->sample_rate() == 0) return NewStream::kNo;
    const size_t confirmed = header->frame_length + AdtsHeader::kBytes;
    if (confirmed > kInputUnitBytes) return NewStream::kNo;
    if (bytes.size() < confirmed) return NewStream::kUndecided;
    const ByteSpan next = bytes.subspan(header->frame_length);
    return sync_pattern_at(next.data()) == pattern && plausible_header(next) ? NewStream::kYes : NewStream::kNo;
}

}  // namespace

AdtsTransport::AdtsTransport(ByteSpan first_frame) : sync_pattern_(sync_pattern_at(first_frame.data())) {}

Status AdtsTransport::find_frame(MediaData& input) {
    // Without a match the last two bytes stay, since they may begin a syncword. A frame of the stream's own pattern
    // comes before one that more input may show to begin another stream.
    const ByteSpan data = input.Data();
    size_t junk = 0;
    std::optional<size_t> undecided;
    for (; junk + kSyncBytes <= data.size() && sync_pattern_at(&data[junk]) != sync_pattern_; ++junk) {
        if (undecided || data[junk] != 0xFF || (data[junk + 1] & 0xF0) != 0xF0) continue;
        const NewStream verdict = new_stream_at(data.subspan(junk));
        if (verdict == NewStream::kYes) {
            input.AdvanceData(static_cast<ptrdiff_t>(junk));
            return Status::kEndOfStream;
        }
        if (verdict == NewStream::kUndecided) undecided = junk;
    }
    if (undecided && junk + kSyncBytes > data.size()) {
        input.AdvanceData(static_cast<ptrdiff_t>(*undecided));
        return Status::kNeedMoreInput;
    }
    input.AdvanceData(static_cast<ptrdiff_t>(junk));
    if (input.DataSize() < AdtsHeader::kBytes + kCrcBytes) return Status::kNeedMoreInput;

    const std::optional<AdtsHeader> header = plausible_header(input.Data());
    if (!header) {
        input.AdvanceData(kSyncBytes);
        return Status::kInvalidStream;
    }
    header_ = *header;
    current_ = {header->block_count(), header->frame_length};
    return Status::kOk;
}

Status AdtsTransport::find_block(MediaData& input, ByteSpan& block) {
    const bool opens_frame = rest_.blocks == 0;
    current_ = rest_;
    if (opens_frame) KVX_TRY(find_frame(input));
    if (input.DataSize() < std::min(current_.bytes, kInputUnitBytes)) return Status::kNeedMoreInput;

    const ByteSpan frame = input.Data().first(std::min(current_.bytes, input.DataSize()));
    header_bytes_ = frame.first(opens_frame ? header_.size() : 0);
    block = current_.lost ? ByteSpan{} : frame.subspan(header_bytes_.size());
    return Status::kOk;
}

bool AdtsTransport::crc_matches(const BitReader& bits, const ProtectedRegions& regions) const {
    Crc16 header_crc;
    if (!header_bytes_.empty()) {
        header_crc.update_bits(header_bytes_, 0, 8 * (header_bytes_.size() - kCrcBytes));
        if (!has_block_crcs(header_)) regions.feed(bits.bytes(), header_crc);
        if (header_crc.value() != load_be<uint16_t>(header_bytes_.last(kCrcBytes).data())) return false;
    }
    if (!has_block_crcs(header_)) return true;

    Crc16 block_crc;
    regions.feed(bits.bytes(), block_crc);
    return block_crc.value() == bits.peek(8 * kCrcBytes);
}

Transport::Verdict AdtsTransport::check(const BitReader& bits, const ProtectedRegions* regions) {
    block_bytes_ = bits.position() / 8 + (has_block_crcs(header_) ? kCrcBytes : 0);
    if (!regions || block_bytes_ > bits.bytes().size()) {
        current_.lost = true;
        block_bytes_ = 0;
        return Verdict::kDamaged;
    }
    return header_.protection_absent || crc_matches(bits, *regions) ? Verdict::kSound : Verdict::kDamaged;
}

void AdtsTransport::consume(MediaData& input) {
    const bool closes_frame = current_.blocks == 1;
    const size_t used = closes_frame ? std::min(current_.bytes, input.DataSize()) : header_bytes_.size() + block_bytes_;
    input.AdvanceData(static_cast<ptrdiff_t>(used));
    rest_ = {current_.blocks - 1, current_.bytes - used, current_.lost};
}

}  // namespace kvx::aac
