// Finds ADTS frames, checks their CRCs and hands out their raw data blocks one at a time (ISO/IEC 14496-3, 1.A.3).
#pragma once

#include "media/audio/aac/decoder/transport.h"
#include "media/audio/aac/headers/adts_header.h"

namespace kvx::aac {

class AdtsTransport final : public Transport {
public:
    /// Every frame must have the version, layer, profile and sampling frequency of `first_frame`. Frames of another
    /// pattern that confirm each other end the stream.
    explicit AdtsTransport(ByteSpan first_frame);

    Status find_block(MediaData& input, ByteSpan& block) override;
    int channel_configuration() const override { return header_.channel_configuration; }
    Verdict check(const BitReader& bits, const ProtectedRegions* regions) override;
    void consume(MediaData& input) override;
    void reset() override { rest_ = {}; }

private:
    /// What is left of a frame, from the start of the input.
    struct FrameRest {
        int blocks = 0;
        size_t bytes = 0;
        bool lost = false;  ///< a block didn't parse, so the later ones can't be found
    };

    Status find_frame(MediaData& input);
    bool crc_matches(const BitReader& bits, const ProtectedRegions& regions) const;

    uint32_t sync_pattern_;
    AdtsHeader header_;
    FrameRest rest_;

    // The block in hand.
    FrameRest current_;
    ByteSpan header_bytes_;  ///< empty but for the first block of a frame
    size_t block_bytes_ = 0;
};

}  // namespace kvx::aac
