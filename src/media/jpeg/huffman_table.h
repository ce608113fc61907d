// The Huffman tables of JPEG (T.81 Annex C).
#pragma once

#include <optional>
#include <vector>

#include "primitives/bitstream/vlc_table.h"

namespace kvx::jpeg {

enum class TableClass { kDc, kAc };

class HuffmanTable {
public:
    static constexpr size_t kMaxCodeLength = 16;

    /// `definition` is as in a DHT segment: the number of codes of each length, then their symbols. False when the
    /// lengths make no prefix code.
    bool define(ByteSpan definition);
    /// Motion JPEG leaves its tables out when they are those of Annex K.3, for luminance (0) or chrominance (1).
    void define_typical(TableClass table_class, int id);

    /// Null while undefined.
    const VlcTable* codes() const { return codes_ ? &*codes_ : nullptr; }

private:
    std::vector<uint8_t> definition_;
    std::optional<VlcTable> codes_;
};

}  // namespace kvx::jpeg
