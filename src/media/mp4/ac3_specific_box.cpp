/*
 * Converts the AC-3 parameters between syncframe headers, the struct and the box's payload. The
 * parser and the writer have to keep the same order and widths of fields, 19 bits in all, which
 * five reserved bits fill up to three bytes.
 */
#include "media/mp4/ac3_specific_box.h"

#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::mp4 {
namespace {

constexpr int kReservedBits = 5;

}  // namespace

// Two neighbouring frame size codes share a bit rate, so the halving drops the lowest bit: 28 and
// 29 both give 14.
Ac3SpecificBox Ac3SpecificBox::of_frame(const ac3::SyncInfo& sync, const ac3::BitStreamInfo& bsi) {
    return {.fscod = sync.fscod,
            .bsid = bsi.bsid,
            .bsmod = bsi.bsmod,
            .acmod = bsi.acmod,
            .lfeon = bsi.lfeon,
            .bit_rate_code = sync.frmsizecod / 2};
}

std::optional<Ac3SpecificBox> parse_ac3_specific_box(ByteSpan payload) {
    BitReader bits(payload);
    Ac3SpecificBox box;
    box.fscod = static_cast<int>(bits.read(2));
    box.bsid = static_cast<int>(bits.read(5));
    box.bsmod = static_cast<int>(bits.read(3));
    box.acmod = static_cast<int>(bits.read(3));
    box.lfeon = bits.read_flag();
    box.bit_rate_code = static_cast<int>(bits.read(5));
    // One check after all the reads covers a short payload. The bounds matter because
    // sample_rate() and bit_rate() index their tables with these codes unchecked.
    if (bits.overrun() || box.fscod >= std::ssize(ac3::kSampleRates) ||
        box.bit_rate_code >= std::ssize(ac3::kBitRates)) {
        return std::nullopt;
    }
    return box;
}

std::vector<uint8_t> write_ac3_specific_box(const Ac3SpecificBox& box) {
    BitWriter bits;
    bits.write(box.fscod, 2);
    bits.write(box.bsid, 5);
    bits.write(box.bsmod, 3);
    bits.write(box.acmod, 3);
    bits.write_flag(box.lfeon);
    bits.write(box.bit_rate_code, 5);
    bits.write(0, kReservedBits);
    return bits.to_vector();
}

}  // namespace kvx::mp4
