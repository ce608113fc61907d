// Temporal noise shaping: filters along the spectrum that shape the quantisation noise in time
// (ISO/IEC 14496-3, 4.6.9).
#pragma once

#include "media/audio/aac/decoder/core_format.h"
#include "media/audio/aac/ics_info.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac {

/// The filters of one channel in one frame.
class TnsFilterSet {
public:
    void clear() { count_ = 0; }

    /// Reads tns_data().
    void parse(BitReader& bits, const IcsInfo& ics, const CoreFormat& format);

    /// Runs the all-pole filters that undo the encoder's prediction.
    void apply_synthesis(Frame& spectrum) const;

    /// Runs the all-zero filters, as the encoder did.
    void apply_analysis(Frame& spectrum) const;

private:
    // Coefficients beyond these orders are read and ignored.
    static constexpr int kMaxOrderLong = 20;
    static constexpr int kMaxOrderLowComplexity = 12;
    static constexpr int kMaxOrderShort = 7;

    struct Filter {
        int start;  ///< the line filtered first
        int count;
        int step;  ///< 1 upwards, -1 downwards
        int order;
        std::array<float, kMaxOrderLong> lpc;  ///< without the leading 1

        void add_stage(float reflection);
    };

    void parse_window(BitReader& bits, const IcsInfo& ics, int max_bands, int max_order, int window);

    std::array<Filter, kShortWindows> filters_{};  ///< one for each short window, or three for a long one
    int count_ = 0;
};

}  // namespace kvx::aac
