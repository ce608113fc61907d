// What holds for many pictures: the sequence and entry-point headers of the advanced profile (SMPTE 421M 6.1, 6.2),
// and the header of an RCV file, which carries the simple and main profiles (Annexes J and L).
#pragma once

#include <optional>
#include <vector>

#include "media/core/status.h"
#include "media/core/stream_records.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::vc1 {

enum StartCode : uint8_t {
    kEndOfSequenceCode = 0x0A,
    kSliceCode = 0x0B,
    kFieldCode = 0x0C,
    kFrameCode = 0x0D,
    kEntryPointCode = 0x0E,
    kSequenceCode = 0x0F,
};

enum class Profile { kSimple = 0, kMain = 1, kComplex = 2, kAdvanced = 3 };
enum class QuantiserMode { kImplicit, kExplicit, kNonuniform, kUniform };

/// Where a sequence's frame rate was read.
enum class RateSource {
    kNone,  ///< No header: the rate is 0 where the stream tells none
    /// FRMRTQ_POSTPROC's rough class of rates, which a rate that the container states outdoes
    kRateClass,
    kDisplayExtension,  ///< FRAMERATEEXP, or FRAMERATENR and FRAMERATEDR, of the display extension
    kStructB,           ///< FRAMERATE of an RCV file's STRUCT_B (Annex J)
    kFrameStamps,       ///< The TIMESTAMPs of an RCV file's frame headers (Annex L)
};

inline constexpr int kLargestSize = 8192;
inline constexpr int kNoRangeMap = -1;

struct Sequence {
    Profile profile = Profile::kAdvanced;
    int level = 0;
    int max_width = 0;
    int max_height = 0;
    int aspect_width = 1;
    int aspect_height = 1;
    double frame_rate = 0;  ///< 0 when unknown, as is the bit rate.
    RateSource rate_source = RateSource::kNone;
    int bit_rate = 0;
    bool postprocflag = false;
    bool pulldown = false;
    bool interlace = false;
    bool tfcntrflag = false;
    bool finterpflag = false;
    bool psf = false;
    int hrd_num_leaky_buckets = 0;

    // Simple and main profile only.
    bool multires = false;
    bool rangered = false;
    int maxbframes = 0;

    // In the advanced profile each entry point sets these.
    int width = 0;
    int height = 0;
    bool broken_link = false;
    bool closed_entry = false;
    bool panscan_flag = false;
    bool refdist_flag = false;
    bool loopfilter = false;
    bool fastuvmc = false;
    bool extended_mv = false;
    bool extended_dmv = false;
    int dquant = 0;
    bool vstransform = false;
    bool overlap = false;
    QuantiserMode quantizer = QuantiserMode::kImplicit;
    int range_mapy = kNoRangeMap;
    int range_mapuv = kNoRangeMap;

    void set_frame_rate(double rate, RateSource source) {
        frame_rate = rate;
        rate_source = source;
    }
    bool rate_is_rough() const { return rate_source == RateSource::kRateClass; }
    bool advanced() const { return profile == Profile::kAdvanced; }
    int mb_width() const { return (width + 15) / 16; }
    /// Of a frame, or of one of its fields.
    int mb_height(bool field) const { return field ? (height + 31) / 32 : (height + 15) / 16; }
    /// Where a reference picture begins to repeat its edge samples.
    int reference_width() const { return advanced() ? width : 16 * mb_width(); }
    int reference_height() const { return advanced() ? height : 16 * mb_height(false); }
    bool has_legal_size() const { return width > 0 && height > 0 && width <= kLargestSize && height <= kLargestSize; }
};

/// These take a unit without its start code and emulation prevention, and change `sequence` only on success. An entry
/// point that codes a size beyond the sequence header's largest gives `kOutOfRange`.
Status parse_sequence_header(ByteSpan payload, Sequence& sequence);
Status parse_entry_point(ByteSpan payload, Sequence& sequence);
Status parse_struct_c(ByteSpan payload, int width, int height, Sequence& sequence);

inline constexpr size_t kRcvFrameHeaderSize = 8;
/// The 24-bit count of frames that opens an RCV file (SMPTE 421M Annex L) when it tells none.
inline constexpr uint32_t kRcvUnknownFrameCount = 0xFFFFFF;

/// `size` becomes the length of the header, with which `bytes` begin, as soon as they tell it: where they end within
/// the header, it is more than they hold.
Status parse_rcv_header(ByteSpan bytes, Sequence& sequence, size_t& size);

/// FRAMESIZE, of the first word of an RCV frame header.
inline constexpr uint32_t kRcvFrameSizeMask = 0x0FFFFFFF;

/// The length of the frame behind the frame header with which `bytes` begin.
inline size_t rcv_frame_size(ByteSpan bytes) {
    return load_le<uint32_t>(bytes.data()) & kRcvFrameSizeMask;
}

/// Writes the length of the frame behind the frame header with which `bytes` begin; the word's other bits stay.
inline void set_rcv_frame_size(std::span<uint8_t> bytes, uint32_t size) {
    store_le<uint32_t>(bytes.data(),
                       (load_le<uint32_t>(bytes.data()) & ~kRcvFrameSizeMask) | (size & kRcvFrameSizeMask));
}

/// The TIMESTAMP of the frame header with which `bytes` begin, in milliseconds.
inline uint32_t rcv_frame_time(ByteSpan bytes) {
    return load_le<uint32_t>(bytes.data() + 4);
}

/// The rate at which frames that RCV frame headers time at these milliseconds follow one another, given in any order:
/// the nominal rate that the stamps round, else their mean. Nothing where they tell no rate.
std::optional<double> rate_of_rcv_times(std::vector<uint32_t> times);

/// Whether the frame header with which `bytes` begin marks a key frame (its KEY bit).
inline bool is_rcv_key_frame(ByteSpan bytes) {
    return load_le<uint32_t>(bytes.data()) >> 31 != 0;
}

bool begins_with_start_code(ByteSpan bytes);

/// The repeats of the first sequence header and of the first entry point in `bytes` that stand in their places, as a
/// stream repeats both in front of later entry points (`repeat_in_place_of_first`); none, one or both.
std::vector<RepeatedHeader> find_headers_in_place(ByteSpan bytes);

/// Whether a unit of this kind, coming behind a frame, belongs to the next one.
constexpr bool begins_frame(uint8_t code) {
    return code == kFrameCode || code == kEntryPointCode || code == kSequenceCode;
}

VideoStreamRecord describe(const Sequence& sequence);

/// FRAMERATENR 1 to 7, in frames a second.
inline constexpr int kNominalFrameRates[] = {24, 25, 30, 50, 60, 48, 72};

}  // namespace kvx::vc1
