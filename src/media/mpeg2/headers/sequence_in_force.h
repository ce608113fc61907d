// The sequence header in force along a stream, by which a copy mends the repeats of it that damage changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "media/mpeg2/headers/sequence_header.h"

namespace kvx::mpeg2 {

class SequenceInForce {
public:
    /// Of a picture with the units in front of it: takes the sequence header among those as the one in force, or, where
    /// it replaces_as_damage() that one, writes the sequence extension in force over its own, which decoding passes
    /// over, for a player would decode by it. Whether it did.
    bool mend_repeat(std::span<uint8_t> frame);

private:
    /// Behind the start code: the identifier and 44 bits of fields (ISO/IEC 13818-2 6.2.2.3).
    static constexpr size_t kExtensionSize = 6;

    std::optional<Sequence> sequence_;
    std::array<uint8_t, kExtensionSize> extension_{};
};

}  // namespace kvx::mpeg2
