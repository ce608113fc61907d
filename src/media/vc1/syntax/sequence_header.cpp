/*
 * Parses the headers that govern many VC-1 pictures and turns them into a Sequence: sequence
 * header and entry point for advanced profile, STRUCT_C and the RCV file header for simple and
 * main. An entry point is read on top of a parsed sequence header, whose bucket count and largest
 * size it needs. The parsers fill a local copy and assign it at the end, so a failure leaves the
 * caller's Sequence alone. Further functions estimate a frame rate from RCV time stamps, look for
 * header repeats near the start of a stream and describe the result as a stream record.
 */
#include "media/vc1/syntax/sequence_header.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kvx::vc1 {
namespace {

// Entry n belongs to code n + 1, as code 0 has no ratio.
constexpr std::pair<int, int> kAspectRatios[] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11},
                                                 {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}};

// Twelve bits give even sizes from 2 to 8192, which is kLargestSize, so a size read here needs no
// check of its own.
int read_size(BitReader& bits) {
    return 2 * static_cast<int>(bits.read(12)) + 2;
}

/// FRMRTQ_POSTPROC and BITRTQ_POSTPROC: rough rates, which stand in for missing exact ones.
void read_rough_rates(BitReader& bits, Sequence& sequence) {
    // The meaning depends on the profile, which must be set before the call. In advanced profile a
    // frmrtq of 7 gives 30 frames a second, and a bitrtq of 10 gives 672 * 1024 = 688128 bits a
    // second; in the others the same 10 gives 10240.
    const int frmrtq = bits.read(3), bitrtq = bits.read(5);
    if (sequence.advanced() && frmrtq == 0 && bitrtq == 31) return;
    sequence.set_frame_rate(4 * frmrtq + 2, RateSource::kRateClass);
    sequence.bit_rate = (sequence.advanced() ? 64 * bitrtq + 32 : bitrtq) * 1024;
}

void read_display_extension(BitReader& bits, Sequence& sequence) {
    bits.skip(2 * 14);  // DISP_HORIZ_SIZE, DISP_VERT_SIZE
    if (bits.read_flag()) {
        const size_t aspect_ratio = bits.read(4);
        if (aspect_ratio == 15) {
            sequence.aspect_width = bits.read(8) + 1;
            // Code 0 wraps around to the largest size_t here and fails the comparison, as 14 does;
            // both leave the ratio as it was.
            sequence.aspect_height = bits.read(8) + 1;
        } else if (aspect_ratio - 1 < std::size(kAspectRatios)) {
            std::tie(sequence.aspect_width, sequence.aspect_height) = kAspectRatios[aspect_ratio - 1];
        }
    }
    if (bits.read_flag()) {
        if (bits.read_flag()) {
            // In steps of 1/32 frame a second: 767 gives 24.
            sequence.set_frame_rate((bits.read(16) + 1) / 32.0, RateSource::kDisplayExtension);
        } else {
            const size_t numerator = bits.read(8), denominator = bits.read(4);
            // Values outside the tables leave the rough rate standing. Numerator 3 with
            // denominator 2 gives 30 * 1000 / 1001, about 29.97.
            if (numerator - 1 < std::size(kNominalFrameRates) && (denominator == 1 || denominator == 2)) {
                sequence.set_frame_rate(kNominalFrameRates[numerator - 1] * 1000.0 / (denominator == 1 ? 1000 : 1001),
                                        RateSource::kDisplayExtension);
            }
        }
    }
    if (bits.read_flag()) bits.skip(3 * 8);  // COLOR_PRIM, TRANSFER_CHAR, MATRIX_COEF
}

}  // namespace

Status parse_sequence_header(ByteSpan payload, Sequence& sequence) {
    BitReader bits(payload);
    // On success this replaces the whole of `sequence`, so the values that entry points set fall
    // back to their defaults until the next parse_entry_point.
    Sequence header;
    if (static_cast<Profile>(bits.read(2)) != Profile::kAdvanced) return Status::kUnsupported;
    header.level = bits.read(3);
    bits.skip(2);  // COLORDIFF_FORMAT
    read_rough_rates(bits, header);
    header.postprocflag = bits.read_flag();
    header.width = header.max_width = read_size(bits);
    header.height = header.max_height = read_size(bits);
    header.pulldown = bits.read_flag();
    header.interlace = bits.read_flag();
    header.tfcntrflag = bits.read_flag();
    header.finterpflag = bits.read_flag();
    bits.skip(1);
    header.psf = bits.read_flag();
    if (bits.read_flag()) read_display_extension(bits, header);
    if (bits.read_flag()) header.hrd_num_leaky_buckets = bits.read(5);
    // One test at the end stands for all the reads above; nothing read so far has left this
    // function.
    if (bits.overrun()) return Status::kInvalidStream;
    sequence = header;
    return Status::kOk;
}

Status parse_entry_point(ByteSpan payload, Sequence& sequence) {
    BitReader bits(payload);
    // Starts from the sequence in force, to keep what the entry point doesn't code, such as the
    // interlace flag and the largest size.
    Sequence header = sequence;
    header.broken_link = bits.read_flag();
    header.closed_entry = bits.read_flag();
    header.panscan_flag = bits.read_flag();
    header.refdist_flag = bits.read_flag();
    header.loopfilter = bits.read_flag();
    header.fastuvmc = bits.read_flag();
    header.extended_mv = bits.read_flag();
    header.dquant = bits.read(2);
    header.vstransform = bits.read_flag();
    header.overlap = bits.read_flag();
    header.quantizer = static_cast<QuantiserMode>(bits.read(2));
    // One byte for each bucket that the sequence header counted. With the wrong sequence header,
    // all that follows would be read from the wrong place.
    bits.skip(8 * header.hrd_num_leaky_buckets);  // HRD_FULL
    const bool coded_size_flag = bits.read_flag();
    // Without a coded size the picture returns to the largest one, not to the size of the entry
    // point before.
    header.width = coded_size_flag ? read_size(bits) : header.max_width;
    header.height = coded_size_flag ? read_size(bits) : header.max_height;
    header.extended_dmv = header.extended_mv && bits.read_flag();
    // A coded map may be 0, so absence has its own value, -1.
    header.range_mapy = bits.read_flag() ? static_cast<int>(bits.read(3)) : kNoRangeMap;
    header.range_mapuv = bits.read_flag() ? static_cast<int>(bits.read(3)) : kNoRangeMap;
    if (bits.overrun()) return Status::kInvalidStream;
    // Comes after the overrun test, so that a cut unit is reported as invalid and not as too
    // large.
    if (header.width > header.max_width || header.height > header.max_height) return Status::kOutOfRange;
    sequence = header;
    return Status::kOk;
}

Status parse_struct_c(ByteSpan payload, int width, int height, Sequence& sequence) {
    BitReader bits(payload);
    Sequence header;
    header.width = header.max_width = width;
    header.height = header.max_height = height;
    // read_rough_rates below goes by the profile, so it has to be set here already.
    header.profile = static_cast<Profile>(bits.read(2));
    bits.skip(2);
    read_rough_rates(bits, header);
    header.loopfilter = bits.read_flag();
    bits.skip(1);
    header.multires = bits.read_flag();
    bits.skip(1);
    header.fastuvmc = bits.read_flag();
    header.extended_mv = bits.read_flag();
    header.dquant = bits.read(2);
    header.vstransform = bits.read_flag();
    bits.skip(1);
    header.overlap = bits.read_flag();
    const bool syncmarker = bits.read_flag();
    header.rangered = bits.read_flag();
    header.maxbframes = bits.read(3);
    header.quantizer = static_cast<QuantiserMode>(bits.read(2));
    header.finterpflag = bits.read_flag();
    // The reads take 31 bits, so a structure of fewer than four bytes ends here. The size comes
    // from the caller, and this also turns away words that became negative as int.
    if (bits.overrun() || !header.has_legal_size()) return Status::kInvalidStream;
    if (header.profile > Profile::kMain || syncmarker) return Status::kUnsupported;
    sequence = header;
    return Status::kOk;
}

// The header is a word, the length of STRUCT_C, that structure, height, width, the length of
// STRUCT_B and that structure: five words around two parts of stated length. With lengths of 4 and
// 12 it takes 20 + 4 + 12 = 36 bytes.
Status parse_rcv_header(ByteSpan bytes, Sequence& sequence, size_t& size) {
    constexpr size_t kFixedBytes = 20, kStructBSize = 12;
    constexpr uint32_t kHighestFrameRate = 1000;
    const auto word = [&](size_t offset) { return load_le<uint32_t>(bytes.data() + offset); };
    if (bytes.size() < kFixedBytes) return Status::kInvalidStream;
    const size_t struct_c_size = word(4);
    // Subtracting on the right can't wrap after the test above, and the limit keeps the words
    // behind STRUCT_C within `bytes`.
    if (struct_c_size > bytes.size() - kFixedBytes) return Status::kInvalidStream;
    const size_t struct_b_size = word(16 + struct_c_size);
    // Set before the comparison, so a caller whose bytes fall short learns how many the header
    // needs.
    size = kFixedBytes + struct_c_size + struct_b_size;
    if (size > bytes.size()) return Status::kInvalidStream;
    // The height is stored before the width, hence the higher offset for the width.
    KVX_TRY(parse_struct_c(bytes.subspan(8, struct_c_size), static_cast<int>(word(12 + struct_c_size)),
                           static_cast<int>(word(8 + struct_c_size)), sequence));
    // A shorter STRUCT_B is passed over, which leaves the level at 0 and the rough rate of
    // STRUCT_C in place.
    if (struct_b_size >= kStructBSize) {
        sequence.level = static_cast<int>(word(kFixedBytes + struct_c_size) >> 29);
        const uint32_t frame_rate = word(kFixedBytes + struct_c_size + 8);
        if (frame_rate > 0 && frame_rate <= kHighestFrameRate)
            sequence.set_frame_rate(frame_rate, RateSource::kStructB);
    }
    return Status::kOk;
}

std::optional<double> rate_of_rcv_times(std::vector<uint32_t> times) {
    // Frames that are shown out of their order are timed so too: in time order, the stamps run at one step until the
    // first that is missing from those given.
    std::ranges::sort(times);
    // Equal stamps count once, so fewer than two different ones leave no step and give no rate.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<uint64_t> steps;
    for (size_t at = 1; at < times.size(); ++at) steps.push_back(times[at] - times[at - 1]);
    if (steps.empty()) return std::nullopt;
    // The median resists a few large gaps, which would pull a mean upwards.
    std::ranges::nth_element(steps, steps.begin() + static_cast<ptrdiff_t>(steps.size() / 2));
    const uint64_t step = steps[steps.size() / 2];
    // A step of 0 is a writer's that stamps nothing; one beyond a second tells no rate of moving pictures.
    if (step == 0 || step > 1000) return std::nullopt;
    // The run goes on while a gap is below one and a half steps. With a step of 33, gaps of 33 and
    // 34 pass, and 67, where one stamp is missing, ends it.
    size_t last = 0;
    while (last + 1 < times.size() && 2 * uint64_t{times[last + 1] - times[last]} < 3 * step) ++last;
    if (last == 0) return std::nullopt;
    const double span = times[last] - times[0], periods = static_cast<double>(last);
    // Each stamp is rounded to a millisecond.
    std::optional<double> nominal;
    // Both ends of the run are rounded, so a candidate may miss the span by up to 1 ms. Stamps 0,
    // 33, 67, 100 span 100 ms in 3 periods: 30 misses by 0 and 29.97 by 0.1, so 30 wins.
    double nearest = 1.0;
    for (const int rate : kNominalFrameRates) {
        for (const double denominator : {1000.0, 1001.0}) {
            const double candidate = rate * 1000.0 / denominator;
            const double miss = std::abs(periods * 1000.0 / candidate - span);
            if (miss <= nearest) {
                nearest = miss;
                nominal = candidate;
            }
        }
    }
    // Stamps 0, 100, 200, 300 fit no nominal rate and give the mean, 3 * 1000 / 300 = 10.
    return nominal ? *nominal : periods * 1000.0 / span;
}

bool begins_with_start_code(ByteSpan bytes) {
    // The shift drops the fourth byte, so any code behind the prefix 00 00 01 will do.
    return bytes.size() >= 4 && load_be<uint32_t>(bytes.data()) >> 8 == 1;
}

std::vector<RepeatedHeader> find_headers_in_place(ByteSpan bytes) {
    // Up to three of each kind, the last cut by the end of `bytes` left out; the entry points read by the sequence
    // header that stands in force, the first or the repeat in its place. A sequence header's repeats change nothing.
    std::vector<RepeatedHeader> sequences, entry_points;
    for (size_t at = find_start_code(bytes); at + kStartCodeSize <= bytes.size();) {
        const size_t end = find_start_code(bytes, at + kStartCodeSize);
        const uint8_t code = bytes[at + kStartCodePrefixSize];
        std::vector<RepeatedHeader>& kind = code == kSequenceCode ? sequences : entry_points;
        if ((code == kSequenceCode || code == kEntryPointCode) && end < bytes.size() && kind.size() < 3) {
            // Zeros in front of the next start code are not part of the unit.
            size_t size = end - at;
            while (size > 0 && bytes[at + size - 1] == 0) --size;
            kind.push_back({at, bytes.subspan(at, size), false});
        }
        if (sequences.size() == 3 && entry_points.size() == 3) break;
        at = end;
    }
    // Shared by all calls of `payload`, so a result has to be parsed before the next call.
    std::vector<uint8_t> storage;
    const auto payload = [&](const RepeatedHeader& header) {
        return remove_emulation_prevention(header.unit.subspan(kStartCodeSize), storage);
    };
    std::optional<Sequence> in_force;
    for (RepeatedHeader& header : sequences) {
        Sequence sequence;
        // `sound` has to be set on the candidates before repeat_in_place_of_first gets them.
        header.sound = parse_sequence_header(payload(header), sequence) == Status::kOk;
        if (header.sound && !in_force) in_force = sequence;
    }
    std::vector<RepeatedHeader> in_place;
    if (const auto sequence = repeat_in_place_of_first(sequences, WholeFirstHeader::kOutvoted)) {
        in_place.push_back(*sequence);
        Sequence repeat;
        if (parse_sequence_header(payload(*sequence), repeat) == Status::kOk) in_force = repeat;
    }
    // An entry point can't be read without the bucket count and largest size of a sequence header,
    // so none is looked for then.
    if (!in_force) return in_place;
    for (RepeatedHeader& header : entry_points) {
        // A fresh copy for each, so that no entry point is judged by what an earlier one set.
        Sequence sequence = *in_force;
        header.sound = parse_entry_point(payload(header), sequence) == Status::kOk;
    }
    // Entry points may differ in BROKEN_LINK, CLOSED_ENTRY and the buffer's fullness: the first goes by its repeat
    // only where it can't be read whole.
    if (const auto entry_point = repeat_in_place_of_first(entry_points, WholeFirstHeader::kStands))
        in_place.push_back(*entry_point);
    return in_place;
}

VideoStreamRecord describe(const Sequence& sequence) {
    // Field order is coded picture by picture, so an interlaced sequence is reported as top field
    // first whatever its pictures say. A frame rate or bit rate of 0 is passed on as unknown.
    return {.width = sequence.width,
            .height = sequence.height,
            .color_format = ColorFormat::kYuv420,
            .bit_rate = sequence.bit_rate,
            .aspect_width = sequence.aspect_width,
            .aspect_height = sequence.aspect_height,
            .frame_rate = sequence.frame_rate,
            .interlace_type = sequence.interlace ? InterlaceType::kTopFieldFirst : InterlaceType::kProgressive,
            .stream_type = VideoStreamType::kVc1,
            .stream_subtype = sequence.advanced() ? VideoStreamSubtype::kVc1 : VideoStreamSubtype::kWmv3};
}

}  // namespace kvx::vc1
