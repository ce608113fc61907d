// The video formats whose pictures are stored as they come, under an "mp4v" entry.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "containers/mp4/writer/nal_converters.h"
#include "media/mpeg2/headers/mpeg_video_clock.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/mpeg2/headers/unit_reader.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/video_object_layer.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs::mp4 {
namespace {

/// From the first start code with one of these values on; empty without one, or when nothing follows it.
ByteSpan from_start_code(ByteSpan bytes, std::initializer_list<uint8_t> values) {
    for (size_t at = 0; (at = kvx::find_start_code(bytes, at)) + kvx::kStartCodeSize < bytes.size(); ++at)
        if (std::ranges::count(values, bytes[at + kvx::kStartCodePrefixSize])) return bytes.subspan(at);
    return {};
}

class VisualConverter : public SampleConverter {
public:
    explicit VisualConverter(ObjectType type) : description_{.format = kvx::fourcc("mp4v"), .object_type = type} {}

    bool convert(ByteSpan unit, double time, SampleQueue& samples) final {
        if (std::exchange(at_start_, false)) unit = take_headers(unit);
        if (!samples.empty() && samples.back().open) {
            Sample& last = samples.back();
            if (completes_access_unit(unit, time)) {
                if (!last.unit.empty()) last.bytes.assign(last.unit.begin(), last.unit.end());
                last.unit = {};
                last.bytes.insert(last.bytes.end(), unit.begin(), unit.end());
                return true;
            }
            last.open = false;
        }
        samples.push_back(
            {.time = presentation_time(unit, time), .sync = is_intra(unit), .unit = unit, .open = ends_may_follow()});
        return true;
    }
    std::vector<SampleDescription> describe() const final { return {description_}; }

protected:
    /// Completes the description from the first picture, and returns what of it is stored.
    virtual ByteSpan take_headers(ByteSpan picture) { return picture; }
    virtual bool is_intra(ByteSpan /*picture*/) const { return true; }
    /// Whether the rest of an access unit may come on its own after the picture, so that each sample waits for the
    /// unit after it, which joins it where it is such a rest.
    virtual bool ends_may_follow() const { return false; }
    /// Whether `unit`, of `time`, belongs to the access unit of the open sample before it.
    virtual bool completes_access_unit(ByteSpan /*unit*/, double /*time*/) { return false; }
    /// When `picture` is presented, where the demultiplexer left it open.
    virtual double presentation_time(ByteSpan /*picture*/, double time) { return time; }

    SampleDescription description_;

private:
    bool at_start_ = true;
};

class Mpeg4Converter final : public VisualConverter {
public:
    Mpeg4Converter() : VisualConverter(ObjectType::kMpeg4Visual) {}

private:
    ByteSpan take_headers(ByteSpan picture) override {
        const ByteSpan headers = kvx::mpeg4::headers_in_front(picture);
        if (headers.size() == picture.size()) return picture;
        description_.configuration.assign(headers.begin(), headers.end());
        return picture.subspan(headers.size());
    }

    bool is_intra(ByteSpan picture) const override {
        const ByteSpan vop = from_start_code(picture, {kvx::mpeg4::start_code::kVop});
        return !vop.empty() && kvx::mpeg4::vop_coding_type(vop[kvx::kStartCodeSize]) == kvx::mpeg4::VopCodingType::kI;
    }
};

class MpegVideoConverter final : public VisualConverter {
public:
    MpegVideoConverter(ObjectType type, const kvx::VideoStreamRecord& video)
        : VisualConverter(type),
          field_rate_(2 * video.frame_rate),
          clock_(video.interlace_type == kvx::InterlaceType::kProgressive) {}

private:
    struct Anchor {
        double time;
        int64_t fields;  ///< Its presentation on the clock.
    };

    ByteSpan take_headers(ByteSpan picture) override {
        using enum ObjectType;
        // By profile, 1 to 5.
        constexpr ObjectType kTypes[] = {kMpeg2VideoHigh, kMpeg2VideoSpatial, kMpeg2VideoSnr, kMpeg2VideoMain,
                                         kMpeg2VideoSimple};
        constexpr int kEscapeBit = 0x80;
        const auto sequence = kvx::mpeg2::find_sequence(picture);
        if (sequence) progressive_sequence_ = !sequence->extension || sequence->extension->progressive_sequence;
        if (sequence && sequence->extension) {
            const int profile = sequence->extension->profile();
            if (sequence->extension->profile_and_level_indication & kEscapeBit) {
                description_.object_type = kMpeg2Video422;
            } else if (profile >= 1 && profile <= std::ssize(kTypes)) {
                description_.object_type = kTypes[profile - 1];
            }
        }
        if (sequence) description_.configuration = sequence_headers(picture);
        return picture;
    }

    /// The sequence header with the extensions behind it (ISO/IEC 13818-2 6.2.2.1, 6.2.2.2), which the sample
    /// description carries as the decoder's configuration: a player that starts at a later group, as a seek does,
    /// finds none in front of it where a stream states them once. The picture keeps them too.
    static std::vector<uint8_t> sequence_headers(ByteSpan picture) {
        using namespace kvx::mpeg2::start_code;
        kvx::mpeg2::UnitReader unit(picture);
        while (!unit.at_end() && !unit.is(kSequenceHeader)) unit.next();
        const size_t begin = unit.position();
        if (!unit.at_end()) do
                unit.next();
            while (unit.is(kExtension));
        return {picture.begin() + static_cast<ptrdiff_t>(begin),
                picture.begin() + static_cast<ptrdiff_t>(unit.position())};
    }

    // An encoder may deliver the sequence end code on its own, but it belongs to the access unit of the last picture
    // (ISO/IEC 13818-1 2.1.1), and a sample without a picture would be shown as one. A demultiplexer gives each field
    // picture of a frame coded as two (ISO/IEC 13818-2 6.1.1.4) on its own, but the frame is the unit that is shown:
    // a sample for each field would be shown as a frame, for half a frame period, at twice the rate. The second field
    // joins the first's sample, which keeps its time and, where the first field is an I picture, is a sync sample.
    bool ends_may_follow() const override { return true; }
    bool completes_access_unit(ByteSpan unit, double time) override {
        using namespace kvx::mpeg2;
        const std::optional<LoneField> first = std::exchange(lone_field_, std::nullopt);
        const std::optional<Picture> picture = read_picture(unit);
        if (!picture) {
            using namespace start_code;
            return from_start_code(unit, {kSequenceHeader, kGroup, kPicture}).empty();
        }
        if (!first || picture->starts_group || picture->starts_sequence ||
            !is_second_field(first->header, first->coding, picture->header, picture->coding))
            return false;
        // The second field keeps its place on the clock, so that the frames after it keep theirs.
        const int64_t fields = clock_.next(picture->header, picture->coding, false).presentation;
        if (time != kvx::kNoTime) anchor_ = Anchor{time, fields};
        if (first->shown_last && latest_) ++latest_->fields;
        return true;
    }

    bool is_intra(ByteSpan picture) const override {
        const ByteSpan start = from_start_code(picture, {kvx::mpeg2::start_code::kPicture});
        if (start.empty()) return false;
        kvx::BitReader bits(start.subspan(kvx::kStartCodeSize));
        const auto header = kvx::mpeg2::parse_picture_header(bits);
        return header && header->picture_coding_type == kvx::mpeg2::PictureCodingType::kI;
    }

    // Program and transport streams stamp only the first picture that begins in a packet (ISO/IEC 13818-1 2.7.5); the
    // others are placed by their headers, from the last one stamped.
    double presentation_time(ByteSpan bytes, double time) override {
        using namespace kvx::mpeg2;
        const std::optional<Picture> picture = read_picture(bytes);
        if (!picture || picture->starts_sequence) follow_sequence_rate(bytes);
        if (!picture) return time;
        const int64_t fields = clock_.next(picture->header, picture->coding, picture->starts_group).presentation;
        if (time != kvx::kNoTime) {
            anchor_ = Anchor{time, fields};
        } else if (anchor_ && field_rate_ > 0) {
            time = std::max(0.0, anchor_->time + static_cast<double>(fields - anchor_->fields) / field_rate_);
        }
        const int shown = shown_fields(picture->coding, picture->behind_header);
        const bool shown_last = time != kvx::kNoTime && (!latest_ || time >= latest_->time);
        if (shown_last) latest_ = Shown{time, shown, field_rate_ * sequence_rate_factor_};
        lone_field_.reset();
        if (picture->coding.picture_structure != PictureStructure::kFrame && shown == 1)
            lone_field_ = LoneField{picture->header, picture->coding, shown_last};
        return time;
    }

    struct Picture {
        kvx::mpeg2::PictureHeader header;
        kvx::mpeg2::PictureCodingExtension coding;
        bool starts_group = false, starts_sequence = false;
        kvx::mpeg2::UnitReader behind_header;  ///< At the unit behind the picture's header.
    };

    /// The first picture of `bytes`, with what stands in front of it.
    static std::optional<Picture> read_picture(ByteSpan bytes) {
        using namespace kvx::mpeg2;
        bool starts_group = false, starts_sequence = false;
        UnitReader units(bytes);
        for (; !units.at_end() && !units.is(start_code::kPicture); units.next()) {
            starts_group |= units.is(start_code::kGroup);
            starts_sequence |= units.is(start_code::kSequenceHeader);
        }
        if (units.at_end()) return std::nullopt;
        kvx::BitReader bits = units.bits();
        const auto header = parse_picture_header(bits);
        if (!header) return std::nullopt;
        units.next();
        const auto coding = find_picture_coding_extension(units.unit()).value_or(PictureCodingExtension{});
        return Picture{*header, coding, starts_group, starts_sequence, units};
    }

    // A later sequence header may change the rate (ISO/IEC 13818-2 6.3.3): the pictures after it go at the new one.
    void follow_sequence_rate(ByteSpan picture) {
        const auto sequence = kvx::mpeg2::find_sequence(picture);
        const double rate = sequence ? sequence->frame_rate() : 0;
        if (!(rate > 0)) return;
        if (!(first_sequence_rate_ > 0)) first_sequence_rate_ = rate;
        sequence_rate_factor_ = rate / first_sequence_rate_;
    }

    double last_shown() const override {
        return latest_ && latest_->field_rate > 0 ? latest_->fields / latest_->field_rate : 0;
    }

    /// Of a frame, as its flags tell (ISO/IEC 13818-2 6.3.10); a field picture, and the second field where the sample
    /// holds it, one each. `units` stands at the unit behind the picture's header.
    int shown_fields(const kvx::mpeg2::PictureCodingExtension& coding, kvx::mpeg2::UnitReader units) const {
        using namespace kvx::mpeg2;
        if (coding.picture_structure == PictureStructure::kFrame) return fields_shown(coding, progressive_sequence_);
        for (; !units.at_end(); units.next())
            if (units.is(start_code::kPicture)) return 2;
        return 1;
    }

    struct Shown {
        double time;
        int fields;
        double field_rate;  ///< Of the sequence that it belongs to
    };

    /// A field picture that a sample holds alone, which the next may complete.
    struct LoneField {
        kvx::mpeg2::PictureHeader header;
        kvx::mpeg2::PictureCodingExtension coding;
        bool shown_last;  ///< It is the picture presented last so far.
    };

    double field_rate_;
    kvx::mpeg2::MpegVideoClock clock_;
    std::optional<Anchor> anchor_;
    bool progressive_sequence_ = true;
    double first_sequence_rate_ = 0;   ///< Frames a second that the first sequence header states
    double sequence_rate_factor_ = 1;  ///< The latest sequence header's rate over that
    std::optional<Shown> latest_;      ///< Of the picture presented last so far
    std::optional<LoneField> lone_field_;
};

}  // namespace

std::unique_ptr<SampleConverter> create_video_converter(const kvx::VideoStreamRecord& video) {
    using enum kvx::VideoStreamType;
    switch (video.stream_type) {
        case kH264: return std::make_unique<AvcSampleConverter>(video.stream_subtype == kvx::VideoStreamSubtype::kAvc1);
        case kHevc: return std::make_unique<HevcSampleConverter>();
        case kMpeg4: return std::make_unique<Mpeg4Converter>();
        case kMpeg1: return std::make_unique<MpegVideoConverter>(ObjectType::kMpeg1Video, video);
        case kMpeg2: return std::make_unique<MpegVideoConverter>(ObjectType::kMpeg2VideoMain, video);
        case kMjpeg: return std::make_unique<VisualConverter>(ObjectType::kJpeg);
        default: return nullptr;
    }
}

}  // namespace kovix::codecs::mp4
