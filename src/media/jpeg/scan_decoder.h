// Walks the data units of a scan, interval by interval (T.81 A.2 and E.2).
#pragma once

#include <span>

#include "media/jpeg/component.h"

namespace kvx::jpeg {

class ScanDecoder {
public:
    struct Scan {
        const FrameHeader& frame;
        const ScanHeader& header;
        const Tables& tables;
        int restart_interval;
        std::span<CJPEGColorComponent> components;
    };

    /// Consumes the scan's data, up to the marker that follows it. Fails when a table that it needs is undefined.
    /// After damage the rest of the interval is grey, or in a progressive image stays as it was.
    JpegStatus decode(const Scan& scan, ByteSpan& data, bool& damaged);

private:
    template <typename DecodeUnit>
    void for_each_unit(const Scan& scan, DecodeUnit decode_unit);
    void restart();
    void decode_sequential(const Scan& scan);
    void decode_progressive(const Scan& scan);
    void decode_lossless(const Scan& scan);

    EntropyDecoder entropy_;
    ByteSpan data_;
    bool damaged_ = false;
    int interval_first_row_ = 0;
    bool at_interval_start_ = false;
};

}  // namespace kvx::jpeg
