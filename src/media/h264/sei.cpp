/*
 * Walks the messages of an SEI unit, each a type, a size and a payload, up to the stop bit. One
 * walk keeps the contents of the kinds it knows, the other looks for the bit position of a single
 * flag in the first recovery point. Both step over other messages by their declared size and give
 * up at one that claims more bytes than remain.
 */
#include "media/h264/sei.h"

#include "media/h264/rbsp.h"

namespace kvx::h264 {
namespace {

enum PayloadType : size_t { kPictureTiming = 1, kRegisteredUserData = 4, kRecoveryPoint = 6 };

/// payloadType and payloadSize are sums of bytes, of which all but the last are 255.
size_t read_byte_sum(BitReader& bits) {
    size_t sum = 0, byte = 0;
    // The bytes 255, 255, 4 make 514. A value of exactly 255 needs a closing byte of 0.
    do {
        byte = bits.read(8);
        sum += byte;
    } while (byte == 0xFF);
    return sum;
}

// D.1.3
std::optional<int> parse_pic_struct(ByteSpan payload, const Vui& vui) {
    constexpr int kLargest = 8;
    if (!vui.pic_struct_present_flag) return std::nullopt;
    BitReader bits(payload);
    if (const Hrd* hrd = vui.hrd()) bits.skip(hrd->cpb_removal_delay_length + hrd->dpb_output_delay_length);
    const int pic_struct = bits.read(4);
    if (pic_struct > kLargest || bits.overrun()) return std::nullopt;
    return pic_struct;
}

// D.1.6
ByteSpan without_country_code(ByteSpan payload) {
    // The byte 0xFF announces a second code byte. The clamp below keeps the offset inside an empty
    // or one-byte payload.
    const size_t code_size = !payload.empty() && payload[0] == 0xFF ? 2 : 1;
    return payload.subspan(std::min(code_size, payload.size()));
}

}  // namespace

void SeiMessages::parse(ByteSpan unit, const Sps& sps) {
    const Rbsp rbsp(unit);
    const size_t end = stop_bit_position(rbsp.bytes());
    for (BitReader bits = rbsp.reader(); bits.position() < end;) {
        const size_t type = read_byte_sum(bits);
        const size_t size = read_byte_sum(bits);
        if (bits.overrun() || size > bits.remaining_bytes().size()) return;
        const ByteSpan payload = bits.remaining_bytes().first(size);
        bits.skip(8 * size);
        // A later message without a usable pic_struct clears an earlier value.
        if (type == kPictureTiming) pic_struct = parse_pic_struct(payload, sps.vui);
        if (type == kRecoveryPoint) {
            recovery_point = true;
            recovery_frame_cnt = BitReader(payload).read_ue();
        }
        if (type == kRegisteredUserData) {
            const ByteSpan data = without_country_code(payload);
            user_data.assign(data.begin(), data.end());
        }
    }
}

std::optional<size_t> broken_link_flag_position(ByteSpan rbsp) {
    const size_t end = stop_bit_position(rbsp);
    for (BitReader bits(rbsp); bits.position() < end;) {
        const size_t type = read_byte_sum(bits);
        const size_t size = read_byte_sum(bits);
        if (bits.overrun() || size > bits.remaining_bytes().size()) return std::nullopt;
        if (type == kRecoveryPoint) {
            const size_t payload = bits.position();
            bits.read_ue();  // recovery_frame_cnt
            bits.skip(1);    // exact_match_flag
            // The reader now stands on the flag itself, so a position equal to the payload's end
            // would already belong to the next message.
            if (bits.overrun() || bits.position() >= payload + 8 * size) return std::nullopt;
            return bits.position();
        }
        bits.skip(8 * size);
    }
    return std::nullopt;
}

}  // namespace kvx::h264
