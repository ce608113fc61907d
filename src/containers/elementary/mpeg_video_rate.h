// The bit rate that the sequence headers of an elementary MPEG-2 video file state, where its pictures were coded at
// constant quantisers and no rate was known ahead: measured on the pictures as they are written, and written over
// every sequence header once all are in. Of a variable rate the headers state an upper bound (ISO/IEC 13818-2 6.3.3),
// and readers of a file without times take the duration from it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "api/header_rewrite.h"

namespace kovix::codecs {

class MpegVideoRate final : public HeaderRewrite {
public:
    /// `frame_rate`: the frames a second that the stream states, above 0.
    explicit MpegVideoRate(double frame_rate) : frame_rate_(frame_rate) {}

    /// The headers are found where a piece holds them whole, as each coded picture comes as one piece with the
    /// headers before it.
    void count(std::span<const uint8_t> piece, uint64_t position) override;

    /// The most bits that any second of the pictures holds, in units of 400 bit/s rounded up, or the rate that the
    /// headers state where that is less. Nothing for a stream without a sequence extension: MPEG-1 marks a variable
    /// rate itself.
    std::vector<Patch> completed() const override;

private:
    /// The bits and the duration in frames of each picture, a field lasting half a frame.
    struct Picture {
        uint64_t bits;
        double frames;
    };
    /// The bytes of a header's rate fields, and where they lie.
    struct RateField {
        uint64_t position;
        std::vector<uint8_t> bytes;
        bool extension;
    };

    uint64_t peak_bit_rate() const;
    uint64_t stated_units() const;

    double frame_rate_;
    std::vector<Picture> pictures_;
    uint64_t pending_bytes_ = 0;  ///< Since the last picture start code
    std::vector<RateField> fields_;
};

}  // namespace kovix::codecs
