#include "media/jpeg/jpeg_decoder.h"

#include <algorithm>
#include <utility>

namespace kvx::jpeg {

using enum JpegStatus;

CJPEGDecoder::CJPEGDecoder() {
    for (const int id : {0, 1}) {
        tables_.dc[id].define_typical(TableClass::kDc, id);
        tables_.ac[id].define_typical(TableClass::kAc, id);
    }
}

JpegStatus CJPEGDecoder::ParseHeader(ByteSpan data) {
    data_ = data;
    frame_ = {};
    annotations_ = {};
    restart_interval_ = 0;
    header_parsed_ = damaged_ = false;
    for (std::optional<uint8_t> code; code != marker::kStartOfImage;)
        if (!(code = next_marker())) return kDataEnded;

    bool found_scan = false;
    if (const JpegStatus status = read_up_to_scan(found_scan); status != kOk) return status;
    if (!found_scan) return kBadSegmentData;
    header_parsed_ = is_justified_by_data();
    return header_parsed_ ? kOk : kBadFrameSegment;
}

JpegStatus CJPEGDecoder::DecodeImage(const Destination& destination) {
    if (!std::exchange(header_parsed_, false)) return kWrongParameters;
    const Color image_color = color();
    if (const JpegStatus status = check_destination(frame_, image_color, destination); status != kOk) return status;
    const std::span components = std::span(components_).first(frame_.components.size());
    for (size_t i = 0; i < components.size(); ++i) {
        components[i].set_up(frame_, i, output_unit_size(frame_, i, destination));
        if (destination.planar) components[i].write_directly_to(destination.planes[i]);
    }

    if (const JpegStatus status = decode_scan(); status != kOk) return status;
    decode_further_scans();
    for (CJPEGColorComponent& component : components) {
        if (!component.was_scanned()) {
            component.conceal();
            damaged_ = true;
        } else if (frame_.process == Process::kProgressive) {
            component.reconstruct_all();
        }
    }
    write_image(frame_, image_color, components, destination);
    return kOk;
}

std::optional<uint8_t> CJPEGDecoder::next_marker() {
    const auto is_marker = [](uint8_t first, uint8_t second) {
        return first == marker::kPrefix && second != marker::kPrefix && second != 0;
    };
    const auto prefix = std::ranges::adjacent_find(data_, is_marker);
    const bool found = prefix != data_.end();
    data_ = {found ? prefix + 2 : prefix, data_.end()};
    return found ? std::optional(prefix[1]) : std::nullopt;
}

/// Stops behind the next scan header, or at the end of the image.
JpegStatus CJPEGDecoder::read_up_to_scan(bool& found_scan) {
    found_scan = false;
    while (const std::optional<uint8_t> code = next_marker()) {
        if (*code == marker::kEndOfImage) return kOk;
        if (marker::is_restart(*code)) continue;
        if (*code == marker::kStartOfImage) {
            // The next image begins, though this one has not ended.
            data_ = {data_.data() - 2, data_.size() + 2};
            return kDataEnded;
        }
        ByteCursor cursor(data_);
        const size_t length = cursor.be16();
        if (length < 2) return cursor.overrun() ? kDataEnded : kBadSegmentData;
        const ByteCursor segment = cursor.child(length - 2);
        data_ = cursor.rest();
        if (segment.overrun()) break;
        if (const JpegStatus status = parse_segment(*code, segment); status != kOk) return status;
        found_scan = *code == marker::kStartOfScan;
        if (found_scan) return kOk;
    }
    return kDataEnded;
}

JpegStatus CJPEGDecoder::parse_segment(uint8_t code, ByteCursor segment) {
    const bool has_frame = !frame_.components.empty();
    if (marker::is_frame(code)) return has_frame ? kBadFrameSegment : parse_frame_header(code, segment, frame_);
    switch (code) {
        case marker::kStartOfScan: return has_frame ? parse_scan_header(segment, frame_, scan_) : kBadSegmentData;
        case marker::kQuantTables: return parse_quant_tables(segment, tables_);
        case marker::kHuffmanTables: return parse_huffman_tables(segment, tables_);
        case marker::kRestartInterval:
            if (segment.remaining() != 2) return kWrongRestartMarker;
            restart_interval_ = segment.be16();
            return kOk;
        default: parse_annotation(code, segment, annotations_); return kOk;
    }
}

/// Every data unit takes at least a bit. The allowance lets an image of ordinary size be cut short and concealed.
bool CJPEGDecoder::is_justified_by_data() const {
    constexpr size_t kAllowance = 1 << 16;
    size_t units_per_mcu = 0;
    for (const FrameComponent& component : frame_.components) units_per_mcu += component.h * component.v;
    return units_per_mcu * frame_.mcu_columns() * frame_.mcu_rows() <= 8 * data_.size() + kAllowance;
}

void CJPEGDecoder::decode_further_scans() {
    // A scan of a few bytes can visit every block, so their number is limited. Real images have about ten.
    constexpr size_t kMaxProgressiveScans = 128;
    const bool progressive = frame_.process == Process::kProgressive;
    JpegStatus status = kOk;
    bool found_scan = true;
    for (size_t scans = 1; status == kOk && found_scan; ++scans) {
        status = read_up_to_scan(found_scan);
        if (found_scan)
            status = scans < (progressive ? kMaxProgressiveScans : kMaxComponents) ? decode_scan() : kBadScanSegment;
    }
    // Where each component has a single scan, a missing end marker loses nothing.
    damaged_ |= status != kOk && (progressive || status != kDataEnded);
}

JpegStatus CJPEGDecoder::decode_scan() {
    return scan_decoder_.decode({frame_, scan_, tables_, restart_interval_, components_}, data_, damaged_);
}

}  // namespace kvx::jpeg
