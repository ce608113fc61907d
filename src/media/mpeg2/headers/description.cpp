/*
 * Fills a container reader's video record from the stream's own headers, and judges how far the
 * bit rate they state can be believed. parse_mpeg2_sequence_header() sets size, rates, profile and
 * colour, and cuts the bit rate to what allowed_bit_rate() gives.
 * parse_mpeg2_picture_coding_extension() then replaces the interlace type, so it has to run after
 * the sequence header's parse. The other functions answer single questions about the rates and
 * keep nothing.
 */
#include "media/mpeg2/headers/description.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <tuple>

#include "media/mpeg2/headers/levels.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"

namespace kvx {
namespace {

/// The most bit/s that a stream's profile and level allow (ISO/IEC 13818-2 Table 8-13), or an MPEG-1 stream's
/// constrained parameters (ISO/IEC 11172-2 2.4.4.4); 0 where nothing bounds it. A level that names none is bounded by
/// the highest of all.
int64_t allowed_bit_rate(const mpeg2::Sequence& sequence) {
    constexpr int64_t kConstrainedBitRate = 1'856'000, kHighest = 300'000'000;
    if (!sequence.extension) return sequence.header.constrained_parameters_flag ? kConstrainedBitRate : 0;
    // The 4:2:2 profile's escaped indications, and the High profile's bounds above those of its levels' tables.
    constexpr std::pair<int, int64_t> kEscaped[] = {{0x85, 50'000'000}, {0x82, kHighest}};
    constexpr std::pair<int, int64_t> kHighProfile[] = {
        {mpeg2::level::kMain, 20'000'000}, {mpeg2::level::kHigh1440, 80'000'000}, {mpeg2::level::kHigh, 100'000'000}};
    constexpr int kEscapeBit = 0x80;
    const mpeg2::SequenceExtension& extension = *sequence.extension;
    // With this bit set the low bits are no plain level, so the whole byte is looked up: 0x85
    // gives 50 Mbit/s, and a value not listed gets the highest bound.
    if (extension.profile_and_level_indication & kEscapeBit) {
        const auto* escaped =
            std::ranges::find(kEscaped, extension.profile_and_level_indication, &std::pair<int, int64_t>::first);
        return escaped != std::end(kEscaped) ? escaped->second : kHighest;
    }
    // These come before the general table, which would hold High profile at Main level to 15
    // Mbit/s instead of 20. A level not listed here, such as Low, falls through to that table.
    if (extension.profile() == mpeg2::profile::kHigh)
        for (const auto& [level, bit_rate] : kHighProfile)
            if (level == extension.level()) return bit_rate;
    const mpeg2::LevelLimits* limits = mpeg2::find_level(extension.level());
    return limits ? limits->bit_rate : kHighest;
}

}  // namespace

Status parse_mpeg2_sequence_header(ByteSpan bytes, VideoStreamRecord& record, int code_in_place) {
    auto sequence = mpeg2::find_sequence(bytes);
    if (!sequence) return Status::kNeedMoreInput;
    // Replaced before the check below, which rejects a frame rate of 0. The default code of 0
    // names no rate either, so without a substitute the stream stays invalid.
    if (mpeg2::frame_rate_of_code(sequence->header.frame_rate_code) == 0)
        sequence->header.frame_rate_code = code_in_place;
    if (sequence->width() == 0 || sequence->height() == 0 || sequence->frame_rate() == 0) return Status::kInvalidStream;
    if (!sequence->extension && mpeg2::kPelAspectRatios[sequence->header.aspect_ratio_information] == 0)
        return Status::kFailed;

    constexpr ColorFormat kColorFormats[] = {ColorFormat::kNone, ColorFormat::kYuv420, ColorFormat::kYuv422,
                                             ColorFormat::kYuv444};
    const auto extension = sequence->extension.value_or(mpeg2::SequenceExtension{});
    // Every failure has returned by now, which is what keeps `record` untouched on error.
    record.stream_type = sequence->extension ? VideoStreamType::kMpeg2 : VideoStreamType::kMpeg1;
    record.width = sequence->width();
    record.height = sequence->height();
    std::tie(record.aspect_width, record.aspect_height) = sequence->display_aspect_ratio();
    record.frame_rate = sequence->frame_rate();
    const int64_t stated = sequence->bit_rate(), allowed = allowed_bit_rate(*sequence);
    // Main profile at Main level that states 20 Mbit/s gets 15 Mbit/s and the estimate mark; 12
    // Mbit/s stays as stated. A bound of 0 means no cut, and INT_MAX guards the narrowing to int.
    record.bit_rate = static_cast<int>(std::min<int64_t>(allowed > 0 ? std::min(stated, allowed) : stated, INT_MAX));
    record.bit_rate_is_estimate = allowed > 0 && stated > allowed;
    // The table's order follows the codes of chroma_format, where 1 is 4:2:0 and 0 is reserved.
    record.color_format = kColorFormats[static_cast<int>(extension.chroma_format)];
    record.interlace_type =
        extension.progressive_sequence ? InterlaceType::kProgressive : InterlaceType::kTopFieldFirst;
    record.profile = extension.profile();
    record.level = extension.level();
    record.colour = sequence->colour;
    return Status::kOk;
}

bool names_no_frame_rate(ByteSpan bytes) {
    const auto sequence = mpeg2::find_sequence(bytes);
    return sequence && mpeg2::frame_rate_of_code(sequence->header.frame_rate_code) == 0;
}

double highest_constant_rate(double bits, double seconds, double frame_rate) {
    constexpr double kLongestVbvDelay = 0xFFFE / 90'000.0;
    // The last picture is taken one frame period before the end of the showing time. For 10 s at
    // 25 frames/s, 10 - 0.04 - 0.728 leaves about 9.23 s, so 40,000,000 bits give at most about
    // 4.33 Mbit/s.
    const double filling = seconds - (frame_rate > 0 ? 1 / frame_rate : 0) - kLongestVbvDelay;
    return filling > 0 ? bits / filling : std::numeric_limits<double>::infinity();
}

bool marks_variable_rate(ByteSpan bytes) {
    const auto picture = mpeg2::find_picture_header(bytes);
    return picture && picture->vbv_delay == mpeg2::kVariableRateVbvDelay;
}

Status parse_mpeg2_picture_coding_extension(ByteSpan bytes, VideoStreamRecord& record) {
    using enum mpeg2::PictureStructure;
    const auto picture = mpeg2::find_picture_coding_extension(bytes);
    if (!picture) return Status::kNeedMoreInput;
    const auto structure = picture->picture_structure;
    // A field picture is sent in the order of display, so the parity of the first one tells which
    // field leads; top_field_first has that meaning only in a frame picture.
    const bool top_first = structure == kFrame ? picture->top_field_first : structure == kTopField;
    if (picture->progressive_frame || structure == kReserved)
        record.interlace_type = InterlaceType::kProgressive;
    else
        record.interlace_type = top_first ? InterlaceType::kTopFieldFirst : InterlaceType::kBottomFieldFirst;
    return Status::kOk;
}

}  // namespace kvx
