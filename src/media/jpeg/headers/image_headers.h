// The marker segments of one image after another (T.81 B.2 and B.3), up to a scan and from one scan to the next: what
// the decoder and the splitters that describe Motion JPEG read alike.
#pragma once

#include <string>

#include "media/jpeg/headers/segments.h"

namespace kvx::jpeg {

/// Only the tables last from one image to the next.
class ImageHeaders {
public:
    /// With the typical Huffman tables, which Motion JPEG leaves out.
    ImageHeaders();

    /// Reads the first image in `data` up to its first scan. The bytes must stay while the image is read.
    JpegStatus read(ByteSpan data);
    /// Goes on behind the next scan header, or to the end of the image.
    JpegStatus read_up_to_scan(bool& found_scan);
    /// Takes the tables that `other` has read so far, so that it can go on with the images after those.
    void take_tables(const ImageHeaders& other) { tables_ = other.tables_; }

    const FrameHeader& frame() const { return frame_; }
    const ScanHeader& scan() const { return scan_; }
    const Tables& tables() const { return tables_; }
    const Annotations& annotations() const { return annotations_; }
    int restart_interval() const { return restart_interval_; }
    /// Why the last image read was refused for its size, where it was: more data units than its coded data can hold.
    const std::string& size_refusal() const { return size_refusal_; }
    /// What follows the segments read, which the scan's coded data takes from.
    ByteSpan& unread() { return data_; }
    ByteSpan unread() const { return data_; }

private:
    std::optional<uint8_t> next_marker();
    JpegStatus parse_segment(uint8_t code, ByteCursor segment);
    std::string unjustified_size() const;

    Tables tables_;
    ByteSpan data_;
    FrameHeader frame_;
    ScanHeader scan_;
    Annotations annotations_;
    int restart_interval_ = 0;
    std::string size_refusal_;
};

}  // namespace kvx::jpeg
