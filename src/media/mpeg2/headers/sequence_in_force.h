// The sequence header in force along a stream, by which a copy mends the repeats of it that damage changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "media/mpeg2/headers/sequence_header.h"

namespace kvx::mpeg2 {

class UnitReader;

class SequenceInForce {
public:
    /// Of a picture with the units in front of it: takes the sequence header among those as the one in force, or, where
    /// it replaces_as_damage() that one, writes the sequence extension in force over its own, which decoding passes
    /// over, for a player would decode by it. A frame_rate_code that is forbidden or reserved (Table 6-4), as damage
    /// leaves it, takes the code in force, and the extension behind the header the sequence extension's identifier
    /// where it is read as that one under another. Whether it mended the header.
    bool mend_repeat(std::span<uint8_t> frame);
    /// The rate in force before a header names one, where the first names none: that of a header further on, or of
    /// the stamps of a container. In MPEG-2 it is named by the code and the sequence extension's frame_rate_extension_n
    /// and frame_rate_extension_d together (6.3.5), as 15/s by the code of 25/s and 3/5.
    void state_rate(double frame_rate) {
        if (stated_rate_ == 0) stated_rate_ = frame_rate;
    }
    /// Writes the code in force over a frame_rate_code that names no rate in the sequence header in front of the first
    /// picture of `bytes`, as in those of a picture cut before the rate was told, or in a decoder configuration.
    /// Whether it did.
    bool restate_rate(std::span<uint8_t> bytes) const;

    /// Of the first frame of a stream: doubts the size that its sequence header states where damage may have changed
    /// it, as a size beyond the level that the sequence extension names (Tables 8-8 to 8-14), or rows of macroblocks
    /// other than those that the picture's last slice begins in (6.3.16), show. Whether it does.
    bool doubt_size(ByteSpan frame);
    /// Whether the first header's size is doubted and no header further on has settled it.
    bool doubts_size() const { return doubted_.has_value(); }
    /// The first header's size stands unless it has been settled.
    void end_doubt() { doubted_.reset(); }
    /// Of a frame further on: a repeat of the sequence header holds the first one's values (6.1.1.6), so the one that
    /// opens `frame` settles a doubted size. Its own size is taken where it differs and the first picture's slices
    /// bear it out; the doubt ends either way. Whether the size was taken.
    bool settle_size(ByteSpan frame);
    /// Writes the size taken over the doubted one in the sequence header in front of the first picture of `bytes`, and
    /// in its sequence extension. Whether it did.
    bool restate_size(std::span<uint8_t> bytes) const;

private:
    bool restate_rate(std::span<uint8_t> bytes, const UnitReader& header, Sequence& sequence) const;

    /// Behind the start code: the identifier and 44 bits of fields (ISO/IEC 13818-2 6.2.2.3).
    static constexpr size_t kExtensionSize = 6;
    /// Of frame_rate_code, behind the start code, the sizes and aspect_ratio_information (6.2.2.1).
    static constexpr size_t kRateByte = 3;
    static constexpr uint8_t kRateBits = 0x0F;
    /// Of horizontal_size_value and vertical_size_value, behind the start code.
    static constexpr size_t kSizeBytes = 3;

    using Size = std::pair<int, int>;
    struct DoubtedSize {
        Size size;
        int last_slice_row = 0;  ///< Of the first picture, which holds that many rows
    };
    /// The size that a header further on gave in place of the first one's.
    struct TakenSize {
        Size doubted;
        Size taken;
    };

    std::optional<Sequence> sequence_;
    std::optional<DoubtedSize> doubted_;
    std::optional<TakenSize> taken_size_;
    std::array<uint8_t, kExtensionSize> extension_{};
    int frame_rate_code_ = 0;  ///< Of the last header that named a rate
    double stated_rate_ = 0;
};

}  // namespace kvx::mpeg2
