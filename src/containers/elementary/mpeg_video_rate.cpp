#include "containers/elementary/mpeg_video_rate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/core/peak_rate.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg2/headers/start_codes.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs {
namespace {

namespace start_code = kvx::mpeg2::start_code;
using kvx::mpeg2::ExtensionId;

/// bit_rate_value takes the 18 bits behind the sizes, aspect and frame rate code of a sequence header: its bytes 8 and
/// 9 and the top two bits of 10. bit_rate_extension takes the low 5 bits of a sequence extension's byte 6 and the top
/// 7 of byte 7, above a marker bit.
constexpr size_t kHeaderRateAt = 8, kHeaderRateBytes = 3, kExtensionRateAt = 6, kExtensionRateBytes = 2;
constexpr size_t kPictureCodingStructureAt = 6;
constexpr int kValueBits = 18, kExtensionBits = 12;
constexpr uint64_t kLargestRate = (uint64_t{1} << (kValueBits + kExtensionBits)) - 1;

}  // namespace

void MpegVideoRate::count(std::span<const uint8_t> piece, uint64_t position) {
    size_t cut = 0;
    const auto take_bytes = [&](size_t end) {
        const uint64_t bytes = end - cut;
        cut = end;
        if (pictures_.empty())
            pending_bytes_ += bytes;
        else
            pictures_.back().bits += 8 * bytes;
    };
    // A header's fields are its own where its unit holds them: one that damage cut short is followed by the next
    // unit's start code, which no patch may overwrite.
    for (size_t at = kvx::find_start_code(piece), next = 0; at + kvx::kStartCodeSize <= piece.size(); at = next) {
        next = kvx::find_start_code(piece, at + kvx::kStartCodeSize);
        const std::span<const uint8_t> unit = piece.subspan(at, next - at);
        const uint8_t code = unit[kvx::kStartCodePrefixSize];
        if (code == start_code::kPicture) {
            take_bytes(at);
            pictures_.push_back({8 * std::exchange(pending_bytes_, 0), 1});
        } else if (code == start_code::kSequenceHeader && unit.size() >= kHeaderRateAt + kHeaderRateBytes) {
            const auto rate = unit.subspan(kHeaderRateAt, kHeaderRateBytes);
            fields_.push_back({position + at + kHeaderRateAt, {rate.begin(), rate.end()}, false});
        } else if (code == start_code::kExtension && unit.size() >= kExtensionRateAt + kExtensionRateBytes) {
            const auto id = static_cast<ExtensionId>(unit[kvx::kStartCodeSize] >> 4);
            if (id == ExtensionId::kSequence) {
                const auto rate = unit.subspan(kExtensionRateAt, kExtensionRateBytes);
                fields_.push_back({position + at + kExtensionRateAt, {rate.begin(), rate.end()}, true});
            } else if (id == ExtensionId::kPictureCoding && !pictures_.empty()) {
                const auto structure = static_cast<kvx::mpeg2::PictureStructure>(unit[kPictureCodingStructureAt] & 3);
                if (structure != kvx::mpeg2::PictureStructure::kFrame) pictures_.back().frames = 0.5;
            }
        }
    }
    take_bytes(piece.size());
}

uint64_t MpegVideoRate::peak_bit_rate() const {
    // Each picture starts where the frames before it end, in frames; a window of one second holds a frame rate of them.
    std::vector<double> starts;
    starts.reserve(pictures_.size());
    uint64_t total = 0;
    double frames = 0;
    for (const Picture& picture : pictures_) {
        starts.push_back(frames);
        total += picture.bits;
        frames += picture.frames;
    }
    const uint64_t most = kvx::most_in_any_window(
        pictures_.size(), [&](size_t i) { return starts[i]; }, [&](size_t i) { return pictures_[i].bits; },
        frame_rate_);
    const double seconds = frames / frame_rate_;
    const double average = seconds > 0 ? static_cast<double>(total) / seconds : 0;
    return std::max(most, static_cast<uint64_t>(std::ceil(average)));
}

/// In units of 400 bit/s, from the first sequence header and extension.
uint64_t MpegVideoRate::stated_units() const {
    const auto header = std::ranges::find(fields_, false, &RateField::extension);
    const auto extension = std::ranges::find(fields_, true, &RateField::extension);
    if (header == fields_.end() || extension == fields_.end()) return kLargestRate;
    const std::vector<uint8_t>& value = header->bytes;
    const std::vector<uint8_t>& high = extension->bytes;
    return uint64_t{(high[0] & 0x1Fu) << 7 | high[1] >> 1} << kValueBits |
           (value[0] << 10 | value[1] << 2 | value[2] >> 6);
}

std::vector<MpegVideoRate::Patch> MpegVideoRate::completed() const {
    if (std::ranges::none_of(fields_, &RateField::extension)) return {};
    // The encoder held its pictures to the buffer that the headers state, filled at the rate that they state while it
    // has room (ISO/IEC 13818-2 C.3.2): that rate bounds them too, and stays within their level, where a second that
    // begins with the buffer full holds the buffer's bits more.
    const uint64_t units =
        std::min((peak_bit_rate() + kvx::mpeg2::kBitRateUnit - 1) / kvx::mpeg2::kBitRateUnit, stated_units());
    // 0 is forbidden.
    const uint64_t rate = std::clamp<uint64_t>(units, 1, kLargestRate);
    const auto value = static_cast<uint32_t>(rate & ((1 << kValueBits) - 1));
    const auto extension = static_cast<uint32_t>(rate >> kValueBits);
    std::vector<Patch> patches;
    for (const RateField& field : fields_) {
        std::vector<uint8_t> bytes = field.bytes;
        if (field.extension) {
            bytes[0] = static_cast<uint8_t>((bytes[0] & 0xE0) | extension >> 7);
            bytes[1] = static_cast<uint8_t>((extension & 0x7F) << 1 | (bytes[1] & 1));
        } else {
            bytes[0] = static_cast<uint8_t>(value >> 10);
            bytes[1] = static_cast<uint8_t>(value >> 2);
            bytes[2] = static_cast<uint8_t>((value & 3) << 6 | (bytes[2] & 0x3F));
        }
        patches.push_back({field.position, std::move(bytes)});
    }
    return patches;
}

}  // namespace kovix::codecs
