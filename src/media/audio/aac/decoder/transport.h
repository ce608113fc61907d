// How raw data blocks lie in the decoder's input: one to a call, back to back behind an ADIF header, or in ADTS frames.
#pragma once

#include <algorithm>

#include "media/audio/aac/protected_regions.h"
#include "media/core/media_data.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::aac {

/// The input that a caller is asked to gather. No block that can be decoded is larger.
inline constexpr size_t kInputUnitBytes = 7680;

/// For each block the decoder calls find_block, then check, and then, if it delivers a frame, consume.
class Transport {
public:
    enum class Verdict { kSound, kDamaged, kIncomplete };

    virtual ~Transport() = default;

    /// Gives the bytes in which the next block must lie. It consumes nothing but junk. kEndOfStream: a stream of
    /// another format begins at the start of the input.
    virtual Status find_block(MediaData& input, ByteSpan& block) {
        block = input.Data();
        return block.empty() ? Status::kNeedMoreInput : Status::kOk;
    }

    /// The channel_configuration that came with the block, or 0.
    virtual int channel_configuration() const { return 0; }

    /// Judges a block that `bits` has been through. `regions` is null if it didn't parse.
    virtual Verdict check(const BitReader& bits, const ProtectedRegions* regions) = 0;

    virtual void consume(MediaData& input) = 0;

    /// The input goes on elsewhere.
    virtual void reset() {}
};

/// Each input is one access unit, as in MP4 files.
class AccessUnitTransport final : public Transport {
public:
    Verdict check(const BitReader&, const ProtectedRegions* regions) override {
        return regions ? Verdict::kSound : Verdict::kDamaged;
    }
    void consume(MediaData& input) override { input.AdvanceData(std::ssize(input.Data())); }
};

/// Only parsing a block tells where the next begins.
class AdifTransport final : public Transport {
public:
    Verdict check(const BitReader& bits, const ProtectedRegions* regions) override {
        if (bits.overrun() && bits.bytes().size() < kInputUnitBytes) return Verdict::kIncomplete;
        block_bytes_ = std::min((bits.position() + 7) / 8, bits.bytes().size());
        return regions ? Verdict::kSound : Verdict::kDamaged;
    }
    void consume(MediaData& input) override { input.AdvanceData(static_cast<ptrdiff_t>(block_bytes_)); }

private:
    size_t block_bytes_ = 0;
};

}  // namespace kvx::aac
