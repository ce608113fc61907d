// Writes the headers of a stream (7.3.2, 7.3.3) and wraps payloads as NAL units of a byte stream (Annex B). Of the
// optional syntax it has what the encoder uses: no slice groups, list modifications, explicit weights or HRD.
#pragma once

#include <vector>

#include "media/h264/slice_header.h"
#include "media/h264enc/picture/picture.h"
#include "media/h264enc/sequence/sequence.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::h264::enc {

void write_slice_header(BitWriter& bits, const Sps& sps, const Pps& pps, const SliceHeader& header);

/// rbsp_trailing_bits()
inline void write_trailing_bits(BitWriter& bits) {
    bits.write_flag(true);
    bits.align();
}

/// Collects the NAL units of one frame.
class ByteStreamWriter {
public:
    void clear() { bytes_.clear(); }
    ByteSpan bytes() const { return bytes_; }

    /// The next delimiter or slice opens an access unit, and gets the long start code.
    void start_picture() { at_picture_start_ = true; }

    void append_delimiter(PictureType type);
    void append_parameter_sets(const Sequence& sequence);
    void append_slice(const SliceHeader& header, ByteSpan payload);

private:
    void append(NalUnitType type, int ref_idc, ByteSpan payload, bool zero_byte);

    std::vector<uint8_t> bytes_;
    bool at_picture_start_ = false;
};

}  // namespace kvx::h264::enc
