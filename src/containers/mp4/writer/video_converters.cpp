// The video formats whose pictures are stored as they come, under an "mp4v" entry.
#include <algorithm>
#include <utility>

#include "containers/mp4/writer/nal_converters.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/mpeg4/headers/start_codes.h"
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
        samples.push_back({{unit.begin(), unit.end()}, time, is_intra(unit)});
        return true;
    }
    SampleDescription describe() const final { return description_; }

protected:
    /// Completes the description from the first picture, and returns what of it is stored.
    virtual ByteSpan take_headers(ByteSpan picture) { return picture; }
    virtual bool is_intra(ByteSpan /*picture*/) const { return true; }

    SampleDescription description_;

private:
    bool at_start_ = true;
};

class Mpeg4Converter final : public VisualConverter {
public:
    Mpeg4Converter() : VisualConverter(ObjectType::kMpeg4Visual) {}

private:
    ByteSpan take_headers(ByteSpan picture) override {
        using namespace kvx::mpeg4::start_code;
        const ByteSpan rest = from_start_code(picture, {kGroupOfVop, kVop});
        if (rest.empty()) return picture;
        description_.configuration.assign(picture.data(), rest.data());
        return rest;
    }

    bool is_intra(ByteSpan picture) const override {
        const ByteSpan vop = from_start_code(picture, {kvx::mpeg4::start_code::kVop});
        return !vop.empty() && kvx::mpeg4::vop_coding_type(vop[kvx::kStartCodeSize]) == kvx::mpeg4::VopCodingType::kI;
    }
};

class MpegVideoConverter final : public VisualConverter {
public:
    using VisualConverter::VisualConverter;

private:
    ByteSpan take_headers(ByteSpan picture) override {
        using enum ObjectType;
        // By profile, 1 to 5.
        constexpr ObjectType kTypes[] = {kMpeg2VideoHigh, kMpeg2VideoSpatial, kMpeg2VideoSnr, kMpeg2VideoMain,
                                         kMpeg2VideoSimple};
        constexpr int kEscapeBit = 0x80;
        const auto sequence = kvx::mpeg2::find_sequence(picture);
        if (sequence && sequence->extension) {
            const int profile = sequence->extension->profile();
            if (sequence->extension->profile_and_level_indication & kEscapeBit) {
                description_.object_type = kMpeg2Video422;
            } else if (profile >= 1 && profile <= std::ssize(kTypes)) {
                description_.object_type = kTypes[profile - 1];
            }
        }
        return picture;
    }

    bool is_intra(ByteSpan picture) const override {
        const ByteSpan start = from_start_code(picture, {kvx::mpeg2::start_code::kPicture});
        if (start.empty()) return false;
        kvx::BitReader bits(start.subspan(kvx::kStartCodeSize));
        const auto header = kvx::mpeg2::parse_picture_header(bits);
        return header && header->picture_coding_type == kvx::mpeg2::PictureCodingType::kI;
    }
};

}  // namespace

std::unique_ptr<SampleConverter> create_video_converter(const kvx::VideoStreamRecord& video) {
    using enum kvx::VideoStreamType;
    switch (video.stream_type) {
        case kH264: return std::make_unique<AvcSampleConverter>(video.stream_subtype == kvx::VideoStreamSubtype::kAvc1);
        case kHevc: return std::make_unique<HevcSampleConverter>();
        case kMpeg4: return std::make_unique<Mpeg4Converter>();
        case kMpeg1: return std::make_unique<MpegVideoConverter>(ObjectType::kMpeg1Video);
        case kMpeg2: return std::make_unique<MpegVideoConverter>(ObjectType::kMpeg2VideoMain);
        case kMjpeg: return std::make_unique<VisualConverter>(ObjectType::kJpeg);
        default: return nullptr;
    }
}

}  // namespace kovix::codecs::mp4
