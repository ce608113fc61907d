// Huffman decoding of data units (T.81 F.2.2, G.2 and H.2).
#pragma once

#include <array>
#include <vector>

#include "media/jpeg/headers/segments.h"

namespace kvx::jpeg {

/// Quantised coefficients in row-major order.
using Block = std::array<int16_t, 64>;
/// The steps of a quantisation table in zigzag order, as dequantisation takes them.
struct ZigzagSteps {
    ZigzagSteps() = default;
    explicit ZigzagSteps(const QuantTable& quant);

    /// At most 32767 each: an entry above saturates every product, as 32767 does.
    std::array<int32_t, 64> steps{};
    /// `kZigzag8x8`, beside the steps, so that the loop that places coefficients reaches both from one register.
    std::array<uint8_t, 64> positions{};
    int largest = 0;  ///< Of `steps`.
};

/// Decodes one restart interval at a time. Damage is remembered, not returned: `failed` tells.
class EntropyDecoder {
public:
    /// Takes the bytes up to the next marker off the front of `data`, and starts afresh on them.
    void start_interval(ByteSpan& data);
    bool failed() const { return bits_.overrun(); }

    /// `block` starts out as zeros, for this and for the first scans of the progressive process.
    void decode_block(const VlcTable& dc, const VlcTable& ac, size_t component, Block& block);
    /// As `decode_block`, with each coefficient multiplied by its step of `steps`, and the product saturated to 16
    /// bits. Gives the last zigzag position that holds a coefficient, 0 for DC alone. Only while not `failed`.
    int decode_dequantised_block(const HuffmanTable& dc, const HuffmanTable& ac, size_t component,
                                 const ZigzagSteps& steps, Block& block);

    void decode_dc_first(const VlcTable& dc, size_t component, int point_transform, Block& block);
    void decode_dc_refinement(int point_transform, Block& block);
    void decode_ac_first(const VlcTable& ac, const ScanHeader& scan, Block& block);
    void decode_ac_refinement(const VlcTable& ac, const ScanHeader& scan, Block& block);

    /// Also the prediction error of the lossless process.
    int decode_difference(const VlcTable& table);

private:
    int refine_up_to_zero(int position, int last, int zeros_to_pass, int bit, Block& block);

    std::vector<uint8_t> unstuffed_;
    BitReader bits_;
    std::array<int16_t, kMaxComponents> dc_predictors_{};
    uint32_t end_of_band_run_ = 0;
};

}  // namespace kvx::jpeg
