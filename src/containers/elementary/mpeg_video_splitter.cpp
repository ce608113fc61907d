#include "containers/elementary/mpeg_video_splitter.h"

#include <string>

#include "adapters/bridge/kvx_maps.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "containers/elementary/elementary_stream_splitter.h"
#include "media/mpeg2/headers/damaged_picture_headers.h"
#include "media/mpeg2/headers/description.h"
#include "media/mpeg2/headers/leading_pictures.h"
#include "media/mpeg2/headers/mpeg_video_clock.h"
#include "media/mpeg2/headers/picture_boundary.h"
#include "media/mpeg2/headers/sequence_in_force.h"
#include "media/mpeg2/headers/unit_reader.h"

namespace kovix::codecs {
namespace {

using namespace kvx::mpeg2;

/// A stream cut within a group of pictures begins at the next sequence header, which may stand a group further on: at
/// the 80 Mbit/s of High Level, half a second is 5 MB. It is looked for a window at a time.
constexpr int64_t kSequenceSearchLimit = 16 << 20;
constexpr size_t kSearchWindow = 512 << 10;
constexpr size_t kLookAheadStep = 16 << 10;

/// Fails also where a start code of the systems layer stands in front: the video is packed in a program or transport
/// stream, whose headers would be read as parts of pictures, and it is read as that stream or not at all.
bool skip_to_sequence_header(StreamReader& source) {
    for (int64_t searched = 0; searched < kSequenceSearchLimit; searched += kSearchWindow) {
        // A start code that the end of one window cuts is whole in the next.
        const kvx::ByteSpan window = source.peek(kSearchWindow + kvx::kStartCodeSize);
        UnitReader units(window);
        for (; !units.at_end() && !units.is(start_code::kSequenceHeader); units.next())
            if (units.code() >= start_code::kFirstSystem) return false;
        if (!units.at_end()) return source.skip(static_cast<int64_t>(units.position()));
        if (window.size() < kSearchWindow + kvx::kStartCodeSize || !source.skip(kSearchWindow)) return false;
    }
    return false;
}

/// What stands in front of the next picture, the picture, and a sequence end code behind it. Empty without a picture.
kvx::ByteSpan peek_picture(StreamReader& source, PictureBoundary& boundary) {
    bool has_picture = false;
    size_t next = 0;
    for (size_t wanted = kLookAheadStep;; wanted = std::min(wanted + wanted / 2, StreamReader::kMaxLookAhead)) {
        const kvx::ByteSpan bytes = source.peek(wanted);
        const bool is_all = bytes.size() < wanted || wanted == StreamReader::kMaxLookAhead;
        bool reads_further = false;
        for (size_t at; (at = kvx::find_start_code(bytes, next)) + kvx::kStartCodeSize <= bytes.size();) {
            const uint8_t code = bytes[at + kvx::kStartCodePrefixSize];
            std::optional<uint8_t> following;
            if (has_picture && boundary.needs_next(code)) {
                const size_t behind = kvx::find_start_code(bytes, at + kvx::kStartCodeSize);
                if (behind + kvx::kStartCodeSize <= bytes.size()) {
                    following = bytes[behind + kvx::kStartCodePrefixSize];
                } else if (!is_all) {
                    next = at;
                    reads_further = true;
                    break;
                }
            }
            if (has_picture && boundary.begins_next(code, following)) return bytes.first(at);
            next = at + kvx::kStartCodeSize;
            if (has_picture && code == start_code::kSequenceEnd) return bytes.first(next);
            if (!has_picture && code == start_code::kExtension) boundary.mark_mpeg2();
            if (!has_picture && code == start_code::kPicture) {
                has_picture = true;
                boundary.start_picture();
            }
        }
        if (is_all) return has_picture ? bytes : kvx::ByteSpan{};
        if (!reads_further) next = std::max(next, bytes.size() - kvx::kStartCodePrefixSize);
    }
}

/// The frame_rate_code of the first sequence header behind the one that the stream begins with that names a rate, as
/// each group's may repeat it; 0 where none does as far as the reader looks ahead.
int rate_code_further_on(StreamReader& source) {
    for (size_t wanted = kSearchWindow;; wanted = std::min(4 * wanted, StreamReader::kMaxLookAhead)) {
        const kvx::ByteSpan bytes = source.peek(wanted);
        UnitReader units(bytes);
        for (units.next(); !units.at_end() && !units.is_last(); units.next()) {
            if (!units.is(start_code::kSequenceHeader)) continue;
            kvx::BitReader bits = units.bits();
            const auto header = parse_sequence_header(bits);
            if (header && frame_rate_of_code(header->frame_rate_code) > 0) return header->frame_rate_code;
        }
        if (bytes.size() < wanted || wanted == StreamReader::kMaxLookAhead) return 0;
    }
}

/// Where the stream ends in front of its first picture, from its sequence header on: that it is cut, and where.
std::string cut_before_first_picture(StreamReader& source) {
    const kvx::ByteSpan rest = source.peek(kLookAheadStep);
    if (rest.size() >= kLookAheadStep) return {};
    kvx::VideoStreamRecord record;
    const bool has_sequence_header = kvx::parse_mpeg2_sequence_header(rest, record) == kvx::Status::kOk;
    return "The stream ends " + std::to_string(rest.size()) + " bytes from its sequence header on, " +
           (has_sequence_header ? "before its first picture" : "within the headers of the sequence") + ": it is cut.";
}

class M2VStreamReader final : public ElementaryStreamReader {
public:
    Ref<StreamInfo> open(StreamReader& source) override {
        if (!skip_to_sequence_header(source)) return nullptr;

        kvx::ByteSpan picture = peek_picture(source, boundary_);
        if (picture.empty()) {
            damage_ = cut_before_first_picture(source);
            return nullptr;
        }
        // A first header whose rate damage took goes by the rate of the next, and the samples carry that rate.
        int code_in_place = 0;
        if (kvx::names_no_frame_rate(picture)) {
            const size_t size = picture.size();
            code_in_place = rate_code_further_on(source);
            sequence_.state_rate(frame_rate_of_code(code_in_place));
            picture = source.peek(size);
        }
        kvx::VideoStreamRecord record;
        if (kvx::parse_mpeg2_sequence_header(picture, record, code_in_place) != kvx::Status::kOk) return nullptr;
        record.bit_rate_is_estimate |= record.bit_rate > 0 && kvx::marks_variable_rate(picture);
        // The headers of a variable rate state only its bound: the file's bytes over its duration give its mean.
        variable_rate_ = record.bit_rate_is_estimate;
        field_rate_ = 2 * record.frame_rate;
        progressive_sequence_ = record.interlace_type == kvx::InterlaceType::kProgressive;
        clock_ = MpegVideoClock(progressive_sequence_);
        if (record.stream_type == kvx::VideoStreamType::kMpeg2)
            kvx::parse_mpeg2_picture_coding_extension(picture, record);

        const Ref<VideoStreamInfo> info = create_video_stream_info();
        fill_video_stream_info_from_kvx(record, *info);
        set_display_ratio(*info, record.aspect_width, record.aspect_height);
        return info;
    }

    int readFrame(StreamReader& source, MediaSample& sample) override {
        for (;;) {
            const kvx::ByteSpan picture = peek_picture(source, boundary_);
            if (picture.empty()) return CodecError::EndOfStream;
            // A picture that is passed over keeps its place in the clock, so that those after it keep their times.
            const bool decodable = leading_.decodable(picture);
            Picture read = next_picture(picture);
            if (decodable) {
                // A stream cut after a reference picture lost the pictures that are shown before it; it follows the
                // last one shown.
                const double frame_period = 2 / field_rate_;
                if (latest_shown_ != kNoTime && read.start_time > latest_shown_ + frame_period * 1.5 &&
                    is_last(source, picture.size()))
                    read.start_time = latest_shown_ + frame_period;
                if (latest_shown_ == kNoTime || read.start_time >= latest_shown_) {
                    latest_shown_ = read.start_time;
                    shown_end_ = read.start_time + read.shown_for;
                }
                is_entry_point_ = read.is_entry_point;
                const int result = takeFrame(source, picture.size(), read.start_time, read.decode_time, sample);
                sequence_.mend_repeat(bytes_of(&sample));
                set_decode_delay(sample, std::max(read.start_time - read.decode_time, 0.0));
                sample.setFlags(read.is_intra ? SampleFlags::KeyFrame : 0);
                return result;
            }
            if (!source.skip(static_cast<int64_t>(picture.size()))) return CodecError::EndOfStream;
        }
    }

    bool ratesVary() const override { return variable_rate_; }
    double highestRate(double bits, double seconds) const override {
        return kvx::highest_constant_rate(bits, seconds, field_rate_ / 2);
    }
    bool isAtEntryPoint() const override { return is_entry_point_; }
    void enterAtNextFrame() override { leading_.reset(); }
    bool resumesFromACopy() const override { return true; }
    double shownEnd() const override { return shown_end_; }

private:
    struct Picture {
        double start_time = 0, decode_time = 0;
        double shown_for = 0;  ///< The fields that it states, as seconds (ISO/IEC 13818-2 6.3.10); a field's one
        bool is_intra = false, is_entry_point = false;
    };

    /// Whether no picture follows the `size` bytes in front.
    static bool is_last(StreamReader& source, size_t size) {
        const kvx::ByteSpan rest = source.peek(size + kLookAheadStep);
        if (rest.size() == size + kLookAheadStep) return false;
        for (UnitReader units(rest.subspan(size)); !units.at_end(); units.next())
            if (units.is(start_code::kPicture)) return false;
        return true;
    }

    /// Reads the headers of `picture` and gives it its times.
    Picture next_picture(kvx::ByteSpan picture) {
        bool has_sequence_header = false, starts_group = false;
        UnitReader units(picture);
        for (; !units.at_end() && !units.is(start_code::kPicture); units.next()) {
            has_sequence_header |= units.is(start_code::kSequenceHeader);
            starts_group |= units.is(start_code::kGroup);
        }
        // What a damaged picture is worth is for the decoder to say.
        const auto [header, coding] =
            read_picture_headers(units, progressive_sequence_)
                .value_or(PictureHeaders{.header = {.picture_coding_type = PictureCodingType::kB}});
        const bool is_intra = header.picture_coding_type == PictureCodingType::kI;
        const auto times = clock_.next(header, coding, starts_group);
        if (has_sequence_header) take_rate(picture, clock_.shown_from());
        const int fields =
            coding.picture_structure == PictureStructure::kFrame ? fields_shown(coding, progressive_sequence_) : 1;
        return {.start_time = seconds_at(times.presentation),
                .decode_time = seconds_at(times.decoding),
                .shown_for = fields / field_rate_,
                .is_intra = is_intra,
                .is_entry_point = has_sequence_header && is_intra};
    }

    /// A sequence header may state another rate than the one before it: the fields from where its pictures are shown
    /// on, which `fields` counts, go at that rate, and those before keep theirs.
    void take_rate(kvx::ByteSpan picture, int64_t fields) {
        kvx::VideoStreamRecord record;
        if (kvx::parse_mpeg2_sequence_header(picture, record) != kvx::Status::kOk || !(record.frame_rate > 0) ||
            2 * record.frame_rate == field_rate_)
            return;
        origin_ = {seconds_at(fields), fields};
        field_rate_ = 2 * record.frame_rate;
    }

    double seconds_at(int64_t fields) const {
        return origin_.seconds + static_cast<double>(fields - origin_.fields) / field_rate_;
    }

    double field_rate_ = 0;
    /// Where the rate in force began.
    struct {
        double seconds = 0;
        int64_t fields = 0;
    } origin_;
    bool progressive_sequence_ = true;
    bool variable_rate_ = false;
    MpegVideoClock clock_;
    LeadingPictures leading_;
    PictureBoundary boundary_;
    SequenceInForce sequence_;
    double latest_shown_ = kNoTime, shown_end_ = kNoTime;
    bool is_entry_point_ = false;
};

}  // namespace

Ref<Demuxer> create_mpeg_video_splitter() {
    return make_ref<ElementaryStreamSplitter<M2VStreamReader>>("mpeg2-video-demuxer");
}

}  // namespace kovix::codecs
