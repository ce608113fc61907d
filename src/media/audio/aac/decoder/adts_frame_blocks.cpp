#include "media/audio/aac/decoder/adts_frame_blocks.h"

#include <algorithm>
#include <optional>

#include "media/audio/aac/decoder/raw_data_block.h"

namespace kvx::aac {
namespace {

constexpr size_t kCrcBytes = AdtsHeader::kCrcBytes;

/// adts_header_error_check gives raw_data_block_position[i] for every block but the first, in bytes from the start of
/// the first. Nothing where the positions don't rise within the frame.
std::optional<RawDataBlocks> blocks_at_positions(const AdtsHeader& header, ByteSpan frame, ByteSpan blocks) {
    BitReader bits(frame.subspan(AdtsHeader::kBytes));
    RawDataBlocks found;
    size_t start = 0;
    for (int i = 1; i <= header.block_count(); ++i) {
        const size_t next = i < header.block_count() ? bits.read(16) : blocks.size();
        if (next < start + kCrcBytes || next > blocks.size()) return std::nullopt;
        found.add(blocks.subspan(start, next - start - kCrcBytes));
        start = next;
    }
    return found;
}

/// Each block but the last is parsed to find where the next begins, behind the CRC where there is one.
RawDataBlocks blocks_by_parsing(const AdtsHeader& header, ByteSpan blocks) {
    const size_t crc_bytes = header.protection_absent ? 0 : kCrcBytes;
    RawDataBlockDecoder parser({aac_adts_object_type(header), scalefactor_bands(header.sampling_frequency_index)});
    RawDataBlocks found;
    for (int i = 1; i < header.block_count(); ++i) {
        BitReader bits(blocks);
        if (!parser.parse(bits)) break;
        const size_t size = bits.position() / 8;
        if (size + crc_bytes > blocks.size()) break;
        found.add(blocks.first(size));
        blocks = blocks.subspan(size + crc_bytes);
    }
    found.add(blocks.first(blocks.size() - std::min(blocks.size(), crc_bytes)));
    return found;
}

}  // namespace

RawDataBlocks adts_raw_data_blocks(const AdtsHeader& header, ByteSpan frame) {
    if (frame.size() <= header.size() || header.sample_rate() == 0) return {};
    const ByteSpan blocks = frame.first(std::min(frame.size(), header.frame_length)).subspan(header.size());
    if (header.block_count() == 1) {
        RawDataBlocks one;
        one.add(blocks);
        return one;
    }
    if (!header.protection_absent) {
        if (const std::optional<RawDataBlocks> found = blocks_at_positions(header, frame, blocks)) return *found;
    }
    return blocks_by_parsing(header, blocks);
}

}  // namespace kvx::aac
