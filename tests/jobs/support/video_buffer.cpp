/*
 * Replays a decoder's input buffer over a whole video elementary stream, to find the first picture
 * whose bits the buffer would not hold in time. Both replays work in two passes: a scan for start
 * codes notes where each picture ends, then a loop over the pictures in stream order compares the
 * bits that have arrived with those each one needs. One takes rate and size from the MPEG-2
 * headers, the other from the limits of the H.264 level. They share no state, and each stops at
 * its first fault, told as text; an empty `fault` means that none was found.
 */
#include "jobs/support/video_buffer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace jobs {
namespace {

constexpr uint8_t kPictureStart = 0x00, kSequenceHeader = 0xB3, kExtension = 0xB5, kSequenceEnd = 0xB7,
                  kGroupStart = 0xB8;
// The vbv_delay that states no delay, but that the stream is of variable rate.
constexpr int kVariableRateDelay = 0xFFFF;
constexpr double kDelayClock = 90000;

/// Reads the bits of a field at a bit offset; bytes past the end read as 0.
int64_t field(std::span<const uint8_t> bytes, size_t bit, int width) {
    int64_t value = 0;
    for (int i = 0; i < width; ++i, ++bit) {
        const int byte = bit / 8 < bytes.size() ? bytes[bit / 8] : 0;
        value = value << 1 | ((byte >> (7 - bit % 8)) & 1);
    }
    return value;
}

// Offsets count from the start of the stream. An `end` of 0 marks a picture still open, which is
// unambiguous as its own start code lies before its end.
struct Picture {
    size_t start_code_end = 0;  ///< In bits: when its vbv_delay starts to count.
    size_t end = 0;             ///< In bits: its own bits, with the headers before it, end here.
    int vbv_delay = 0;
    bool is_field = false;
};

}  // namespace

// Faults return early, so the replay then holds what was read up to there. Only the first sequence
// header counts, and sequence extensions only before the first picture.
VideoBufferReplay replay_video_buffer(std::span<const uint8_t> stream) {
    // ISO/IEC 13818-2 Table 6-4
    constexpr double kFrameRates[] = {0, 24000 / 1001.0, 24, 25, 30000 / 1001.0, 30, 50, 60000 / 1001.0, 60};
    VideoBufferReplay replay;
    std::vector<Picture> pictures;
    double frame_rate = 0;
    bool seen_sequence = false;
    for (size_t i = 0; i + 4 <= stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        const uint8_t code = stream[i + 3];
        const size_t bit = (i + 4) * 8;
        // Slices and extensions leave the picture open. The first of these codes closes it, so a
        // group header ahead of the next picture start is counted with that next picture.
        if ((code == kSequenceHeader || code == kGroupStart || code == kPictureStart || code == kSequenceEnd) &&
            !pictures.empty() && pictures.back().end == 0)
            pictures.back().end = i * 8;
        if (code == kSequenceHeader && !seen_sequence) {
            seen_sequence = true;
            // Codes above 8 are clamped to the table's last entry; code 0 gives a rate of 0, which
            // ends in the fault below.
            frame_rate = kFrameRates[std::min<int64_t>(field(stream, bit + 28, 4), 8)];
            replay.bit_rate = field(stream, bit + 32, 18);
            replay.buffer_size = field(stream, bit + 51, 10);
        } else if (code == kExtension && field(stream, bit, 4) == 1 && pictures.empty()) {  // sequence_extension
            replay.level = static_cast<int>(field(stream, bit + 8, 4));
            // The header held the low 18 bits of the rate and the low 10 of the buffer size; the
            // extension adds the high bits, so it must come after the header.
            replay.bit_rate |= field(stream, bit + 19, 12) << 18;
            replay.buffer_size |= field(stream, bit + 32, 8) << 10;
            frame_rate = frame_rate * (field(stream, bit + 41, 2) + 1) / (field(stream, bit + 43, 5) + 1);
        } else if (code == kExtension && field(stream, bit, 4) == 8 && !pictures.empty()) {  // picture_coding_ext.
            // A picture_structure of 3 is a whole frame; the other values are single fields.
            pictures.back().is_field = field(stream, bit + 22, 2) != 3;
        } else if (code == kPictureStart) {
            pictures.push_back({.start_code_end = bit, .vbv_delay = static_cast<int>(field(stream, bit + 13, 16))});
        }
        i += 3;
    }
    if (!pictures.empty() && pictures.back().end == 0) pictures.back().end = stream.size() * 8;
    // The header's units are 400 bit/s and 16384 bits: a coded rate of 37500 is 15,000,000 bit/s,
    // a coded size of 112 is 1,835,008 bits.
    replay.bit_rate *= 400;
    replay.buffer_size *= 16384;
    replay.pictures = static_cast<int>(pictures.size());
    if (pictures.empty() || replay.bit_rate == 0 || frame_rate == 0) {
        replay.fault = "no picture, rate or frame rate";
        return replay;
    }

    const auto variable = [](const Picture& picture) { return picture.vbv_delay == kVariableRateDelay; };
    const size_t variable_count = std::ranges::count_if(pictures, variable);
    replay.constant_rate = variable_count == 0;
    if (variable_count != 0 && variable_count != pictures.size()) {
        replay.fault = std::to_string(variable_count) + " of " + std::to_string(pictures.size()) +
                       " pictures state a variable rate";
        return replay;
    }

    // In C.3.1 bits enter at the stated rate from time 0, and the first picture's delay sets when decoding starts;
    // in C.3.2 they enter at that rate until the buffer is full, and decoding starts once it is.
    const double rate = static_cast<double>(replay.bit_rate), size = static_cast<double>(replay.buffer_size);
    const double total = stream.size() * 8.0;
    double decoded = replay.constant_rate ? pictures[0].start_code_end / rate + pictures[0].vbv_delay / kDelayClock
                                          : std::min(size, total) / rate;
    double arrived = 0, removed = 0;  // in bits; `arrived` only for C.3.2, where arrival pauses while full
    double last_time = 0;
    for (size_t n = 0; n < pictures.size(); ++n) {
        const Picture& picture = pictures[n];
        const std::string which = "picture " + std::to_string(n) + ": ";
        if (replay.constant_rate) {
            const double stated = picture.start_code_end / rate + picture.vbv_delay / kDelayClock;
            // A vbv_delay is a whole number of 90 kHz ticks, so rounding alone may part it from
            // the running clock; 1.5 ticks are allowed. The first picture agrees by construction,
            // as its delay set the clock.
            if (std::abs(stated - decoded) * kDelayClock > 1.5) {
                replay.fault = which + "vbv_delay " + std::to_string(picture.vbv_delay) + " where the rate gives " +
                               std::to_string(std::lround((decoded - picture.start_code_end / rate) * kDelayClock));
                return replay;
            }
            // Capped at the stream's length: otherwise bits that do not exist would seem to
            // overfill the buffer at the end.
            arrived = std::min(decoded * rate, total);
        } else {
            // Here `removed` is still the end of the picture before, so arrival stops once a full
            // buffer lies beyond it.
            arrived = std::min({arrived + (decoded - last_time) * rate, removed + size, total});
        }
        // Only a constant rate can get here, since the other branch caps what arrives. The one bit
        // of slack is for floating-point sums.
        if (arrived - removed > size + 1) {
            replay.fault = which + "the buffer holds " + std::to_string(std::lround(arrived - removed)) + " bits";
            return replay;
        }
        if (arrived + 1 < picture.end) {
            replay.fault = which + std::to_string(std::lround(picture.end - arrived)) + " bits arrive too late";
            return replay;
        }
        removed = static_cast<double>(picture.end);
        last_time = decoded;
        // At 25 frames a second a frame moves the clock on by 40 ms, a field by 20 ms.
        decoded += (picture.is_field ? 0.5 : 1.0) / frame_rate;
    }
    return replay;
}

LevelBufferReplay replay_level_buffer(std::span<const uint8_t> stream, double frame_rate, bool fields) {
    // ISO/IEC 14496-10 Table A-1: level_idc, MaxBR and MaxCPB in units of cpbBrVclFactor or cpbBrNalFactor.
    struct Level {
        int level_idc, max_br, max_cpb;
    };
    constexpr Level kLevels[] = {{10, 64, 175},       {9, 128, 350},      {11, 192, 500},       {12, 384, 1000},
                                 {13, 768, 2000},     {20, 2000, 2000},   {21, 4000, 4000},     {22, 4000, 4000},
                                 {30, 10000, 10000},  {31, 14000, 14000}, {32, 20000, 20000},   {40, 20000, 25000},
                                 {41, 50000, 62500},  {42, 50000, 62500}, {50, 135000, 135000}, {51, 240000, 240000},
                                 {52, 240000, 240000}};
    constexpr int kSlice = 1, kIdrSlice = 5, kSps = 7, kFiller = 12;
    LevelBufferReplay replay;
    std::vector<size_t> starts;                  // of access units, at the first NAL unit of each that is no slice
    std::vector<std::pair<size_t, bool>> units;  // where each NAL unit starts, and whether it is VCL or filler data
    int profile_idc = 0;
    std::optional<size_t> pending;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        // The zero byte of a four-byte start code counts with the unit that it precedes.
        const size_t unit = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
        const int type = stream[i + 3] & 0x1F;
        const bool slice = type == kSlice || type == kIdrSlice;
        // An Exp-Golomb 0 is the single bit 1, so the top bit after the NAL header tells a
        // picture's first slice.
        const bool first_slice = slice && (stream[i + 4] & 0x80);  // first_mb_in_slice 0
        units.emplace_back(unit, (type >= kSlice && type <= kIdrSlice) || type == kFiller);
        if (type == kSps && replay.level_idc == 0 && i + 7 <= stream.size()) {
            profile_idc = stream[i + 4];
            replay.level_idc = stream[i + 6];
            const bool constraint_set3 = stream[i + 5] & 0x10;
            // Level 1b is signalled as level_idc 11 with constraint_set3_flag in these profiles;
            // the table lists it as 9.
            if (replay.level_idc == 11 && constraint_set3 && (profile_idc == 66 || profile_idc == 77))
                replay.level_idc = 9;
        }
        // Holds the first non-slice unit since the last slice. With a parameter set, then a slice
        // of macroblock 0, the access unit starts at the parameter set; with no such unit, at the
        // slice itself.
        if (!slice && !pending) pending = unit;
        if (first_slice) starts.push_back(pending.value_or(unit));
        if (slice) pending.reset();
        i += 3;
    }
    const auto level = std::ranges::find(kLevels, replay.level_idc, &Level::level_idc);
    if (level == std::end(kLevels) || starts.empty()) {
        replay.fault = "no level or picture";
        return replay;
    }
    // cpbBrVclFactor (Table A-2 and A.3.3); cpbBrNalFactor is 6/5 of it.
    const int vcl_factor = profile_idc == 100 ? 1250 : profile_idc == 110 ? 3000 : 1000;
    // 64-bit, as 240000 * 3000 * 6 exceeds 32 bits. Level 40 at factor 1250 gives 30,000,000
    // bit/s.
    replay.bit_rate = int64_t{level->max_br} * vcl_factor * 6 / 5;
    replay.buffer_size = int64_t{level->max_cpb} * vcl_factor * 6 / 5;
    replay.pictures = static_cast<int>(starts.size());
    // A sentinel that closes the last access unit; it must follow the picture count above.
    starts.push_back(stream.size());

    // The bits of each access unit's end: of all NAL units (a type II stream, C.1), and of its VCL NAL units and filler
    // data alone (type I).
    std::vector<double> all_ends, vcl_ends;
    size_t unit = 0;
    double vcl_bits = 0;
    for (size_t n = 1; n < starts.size(); ++n) {
        // `unit` runs on across access units, so each NAL unit is counted once and `vcl_bits`
        // stays a running total.
        for (; unit < units.size() && units[unit].first < starts[n]; ++unit) {
            const size_t end = unit + 1 < units.size() ? units[unit + 1].first : stream.size();
            if (units[unit].second) vcl_bits += 8.0 * static_cast<double>(end - units[unit].first);
        }
        all_ends.push_back(8.0 * static_cast<double>(starts[n]));
        vcl_ends.push_back(vcl_bits);
    }
    const double picture_rate = fields ? 2 * frame_rate : frame_rate;
    // Decoding starts with the buffer full, or with the whole stream in it if that is shorter.
    // Arrival pauses while the buffer is full, so only lateness can be a fault. With level 30,
    // factor 1200 and 25 pictures a second, up to 480,000 bits arrive between two pictures.
    const auto fault = [&](const std::vector<double>& ends, int64_t factor) -> std::string {
        const double size = static_cast<double>(level->max_cpb * factor), total = ends.back();
        const double bit_rate = static_cast<double>(level->max_br * factor);
        double arrived = std::min(size, total);
        for (size_t n = 0; n < ends.size(); ++n) {
            if (ends[n] > arrived + 1)
                return "picture " + std::to_string(n) + ": " + std::to_string(std::lround(ends[n] - arrived)) +
                       " bits arrive too late";
            arrived = std::min({arrived + bit_rate / picture_rate, ends[n] + size, total});
        }
        return "";
    };
    replay.fault = fault(all_ends, int64_t{vcl_factor} * 6 / 5);
    if (replay.fault.empty()) {
        // Tried only once all NAL units fit, with the lower factor and the VCL totals; the prefix
        // tells the two faults apart.
        replay.fault = fault(vcl_ends, vcl_factor);
        if (!replay.fault.empty()) replay.fault = "VCL units of " + replay.fault;
    }
    return replay;
}

}  // namespace jobs
