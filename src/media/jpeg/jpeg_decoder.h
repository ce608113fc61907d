// Decodes the Huffman-coded images of ITU-T T.81: baseline, extended, progressive and lossless.
#pragma once

#include "media/jpeg/headers/image_headers.h"
#include "media/jpeg/output.h"
#include "media/jpeg/scan_decoder.h"

namespace kvx::jpeg {

/// `ParseHeader`, then `DecodeImage`, for one image after another. Only the tables last from one to the next.
class CJPEGDecoder {
public:
    /// Reads the first image in `data` up to its first scan. The bytes must stay until `DecodeImage` has run.
    JpegStatus ParseHeader(ByteSpan data);
    /// Takes the tables that `other` has read so far, so that it can go on with the images after those.
    void take_tables(const CJPEGDecoder& other) { headers_.take_tables(other.headers_); }
    const FrameHeader& frame() const { return headers_.frame(); }
    const Annotations& annotations() const { return headers_.annotations(); }
    Color color() const { return color_of(frame(), annotations()); }
    /// Why `ParseHeader` refused the image for its size, where it did.
    const std::string& size_refusal() const { return headers_.size_refusal(); }

    /// An image whose coded data is bad or cut short is still written; `damaged` then tells.
    JpegStatus DecodeImage(const Destination& destination);
    bool damaged() const { return damaged_; }
    /// What follows the image.
    ByteSpan unread() const { return headers_.unread(); }

private:
    void decode_further_scans();
    JpegStatus decode_scan();

    ImageHeaders headers_;
    std::array<CJPEGColorComponent, kMaxComponents> components_;
    ScanDecoder scan_decoder_;

    // Of the present image.
    bool header_parsed_ = false;
    bool damaged_ = false;
};

}  // namespace kvx::jpeg
