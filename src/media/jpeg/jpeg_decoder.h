// Decodes the Huffman-coded images of ITU-T T.81: baseline, extended, progressive and lossless.
#pragma once

#include "media/jpeg/output.h"
#include "media/jpeg/scan_decoder.h"

namespace kvx::jpeg {

/// `ParseHeader`, then `DecodeImage`, for one image after another. Only the tables last from one to the next.
class CJPEGDecoder {
public:
    CJPEGDecoder();

    /// Reads the first image in `data` up to its first scan. The bytes must stay until `DecodeImage` has run.
    JpegStatus ParseHeader(ByteSpan data);
    /// Takes the tables that `other` has read so far, so that it can go on with the images after those.
    void take_tables(const CJPEGDecoder& other) { tables_ = other.tables_; }
    const FrameHeader& frame() const { return frame_; }
    const Annotations& annotations() const { return annotations_; }
    Color color() const { return color_of(frame_, annotations_); }

    /// An image whose coded data is bad or cut short is still written; `damaged` then tells.
    JpegStatus DecodeImage(const Destination& destination);
    bool damaged() const { return damaged_; }
    /// What follows the image.
    ByteSpan unread() const { return data_; }

private:
    std::optional<uint8_t> next_marker();
    JpegStatus read_up_to_scan(bool& found_scan);
    JpegStatus parse_segment(uint8_t code, ByteCursor segment);
    bool is_justified_by_data() const;
    void decode_further_scans();
    JpegStatus decode_scan();

    Tables tables_;
    std::array<CJPEGColorComponent, kMaxComponents> components_;
    ScanDecoder scan_decoder_;

    // Of the present image.
    ByteSpan data_;
    FrameHeader frame_;
    ScanHeader scan_;
    Annotations annotations_;
    int restart_interval_ = 0;
    bool header_parsed_ = false;
    bool damaged_ = false;
};

}  // namespace kvx::jpeg
