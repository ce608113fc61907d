/*
 * Walks the marker segments of an image, hands them to their parsers and keeps the results for the
 * decoder. read() drops what belonged to the last image, finds the start marker and goes up to the
 * first scan; read_up_to_scan() can then be called again for later scans. They share data_, the
 * position in the bytes: when a scan is found, it stands at the start of the coded data.
 */
#include "media/jpeg/headers/image_headers.h"

#include <algorithm>

namespace kvx::jpeg {

using enum JpegStatus;

ImageHeaders::ImageHeaders() {
    for (const int id : {0, 1}) {
        tables_.dc[id].define_typical(TableClass::kDc, id);
        tables_.ac[id].define_typical(TableClass::kAc, id);
    }
}

JpegStatus ImageHeaders::read(ByteSpan data) {
    data_ = data;
    frame_ = {};
    annotations_ = {};
    restart_interval_ = 0;
    size_refusal_.clear();
    for (std::optional<uint8_t> code; code != marker::kStartOfImage;)
        if (!(code = next_marker())) return kDataEnded;

    bool found_scan = false;
    if (const JpegStatus status = read_up_to_scan(found_scan); status != kOk) return status;
    if (!found_scan) return kBadSegmentData;
    size_refusal_ = unjustified_size();
    return size_refusal_.empty() ? kOk : kBadFrameSegment;
}

std::optional<uint8_t> ImageHeaders::next_marker() {
    const auto is_marker = [](uint8_t first, uint8_t second) {
        return first == marker::kPrefix && second != marker::kPrefix && second != 0;
    };
    // FF FF is fill and FF 00 a stuffed data byte, so neither counts: in 00 FF FF D8 the match is
    // FF D8. This is also how coded data left unread between scans is passed over.
    const auto prefix = std::ranges::adjacent_find(data_, is_marker);
    const bool found = prefix != data_.end();
    data_ = {found ? prefix + 2 : prefix, data_.end()};
    return found ? std::optional(prefix[1]) : std::nullopt;
}

JpegStatus ImageHeaders::read_up_to_scan(bool& found_scan) {
    found_scan = false;
    while (const std::optional<uint8_t> code = next_marker()) {
        // found_scan stays false: read() takes that for an error, a caller between scans for the
        // end.
        if (*code == marker::kEndOfImage) return kOk;
        if (marker::is_restart(*code)) continue;
        // Stepping back over the two marker bytes lets the next read() find this image.
        if (*code == marker::kStartOfImage) {
            // The next image begins, though this one has not ended.
            data_ = {data_.data() - 2, data_.size() + 2};
            return kDataEnded;
        }
        const size_t length = length_by_syntax(*code, data_, frame_);
        ByteCursor cursor(data_);
        cursor.skip(2);
        // The length counts its own two bytes, so a smaller one would wrap around in the
        // subtraction below.
        if (length < 2) return cursor.overrun() ? kDataEnded : kBadSegmentData;
        const ByteCursor segment = cursor.child(length - 2);
        // Moved before the parse, so that data_ is already behind the segment if the parser
        // refuses it.
        data_ = cursor.rest();
        if (segment.overrun()) break;
        if (const JpegStatus status = parse_segment(*code, segment); status != kOk) return status;
        found_scan = *code == marker::kStartOfScan;
        if (found_scan) return kOk;
    }
    return kDataEnded;
}

JpegStatus ImageHeaders::parse_segment(uint8_t code, ByteCursor segment) {
    const bool has_frame = !frame_.components.empty();
    // A scan marker comes back unchanged and no other code turns into one, so read_up_to_scan()
    // can go on testing the code it read.
    code = marker_by_syntax(code, segment);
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
std::string ImageHeaders::unjustified_size() const {
    constexpr size_t kAllowance = 1 << 16;
    size_t units_per_mcu = 0;
    for (const FrameComponent& component : frame_.components) units_per_mcu += component.h * component.v;
    // A 1920x1080 image in 4:2:0 has 6 x 120 x 68 = 48960 units, which the allowance alone covers.
    // A grey one of 65535x65535 has 8192 x 8192 = 67108864 and needs 8380416 bytes.
    const size_t units = units_per_mcu * frame_.mcu_columns() * frame_.mcu_rows();
    if (units <= 8 * data_.size() + kAllowance) return {};
    return "An image of " + std::to_string(data_.size()) + " bytes of coded data can't code the " +
           std::to_string(frame_.width) + "x" + std::to_string(frame_.height) + " pixels (" + std::to_string(units) +
           " data units) that its frame header declares: each data unit takes at least a bit, and at most " +
           std::to_string(kAllowance) + " more units than the data has bits are taken for a cut image.";
}

}  // namespace kvx::jpeg
