#include "media/mpeg4/decoder/mpeg4_video_decoder.h"

#include <string>
#include <string_view>
#include <utility>

#include "media/mpeg4/headers/start_codes.h"
#include "primitives/bitstream/start_code.h"

namespace kvx {
namespace {

using namespace mpeg4;

/// Beyond this the pictures mostly wait for the rows of their references: more threads add CPU time, not speed.
constexpr int kMostThreads = 4;

// Table G-1. The upper levels of its last row belong to a profile of their own.
void describe_profile(int indication, VideoStreamRecord& record) {
    constexpr int kAdvancedSimple = 15, kFineGranularityScalable = 16;
    record.profile = indication >> 4;
    record.level = indication & 15;
    if (record.profile == kAdvancedSimple && record.level >= 7) {
        record.profile = kFineGranularityScalable;
        record.level = record.level == 7 ? 5 : record.level - 8;
    } else if (indication == 8) {
        record.level = 0;
    }
}

}  // namespace

std::unique_ptr<MPEG4VideoDecoder> mpeg4_video_decoder_new() {
    return std::make_unique<MPEG4VideoDecoder>();
}

Status MPEG4VideoDecoder::Init(BaseCodecParams* params) {
    // 0 asks for one thread per processor, which the workers give at most.
    if (params)
        layer_decoder_.use_threads(params->thread_count > 0 ? std::min(params->thread_count, kMostThreads)
                                                            : kMostThreads);
    return PictureDecoderBase::Init(params);
}

/// Two pictures in flight for each thread: the threads then have pictures to start on while the caller's thread
/// delivers, rather than waiting for it. More would only wait, in memory.
bool MPEG4VideoDecoder::may_decode_ahead() {
    const int threads = layer_decoder_.thread_count();
    return threads > 1 && layer_decoder_.pictures_in_flight() < 2 * threads;
}

Status MPEG4VideoDecoder::SetPostFilter(bool deblock_y, bool deblock_cb, bool deblock_cr, int thr1, int thr2) {
    post_filter_.set_deblocking({deblock_y, deblock_cb, deblock_cr}, {thr1, thr2});
    return Status::kOk;
}

Status MPEG4VideoDecoder::SetDeringing(bool dering_y, bool dering_cb, bool dering_cr) {
    post_filter_.set_deringing({dering_y, dering_cb, dering_cr});
    return Status::kOk;
}

Status MPEG4VideoDecoder::start_stream(MediaData& initial_data) {
    ForgetRefusal();
    if (initial_data.DataSize() == 0) return Status::kOk;
    detect_short_header(initial_data.Data());
    if (short_header_decoder_) return short_header_decoder_->describe(initial_data.Data(), stream_info_);
    // A configuration without a layer does no harm: the stream may bring one.
    const Status status = read_units(initial_data, false);
    return status == Status::kNoSync && stream_info_.width > 0 ? Status::kOk : status;
}

void MPEG4VideoDecoder::restart_stream() {
    layer_decoder_.restart();
    if (short_header_decoder_) short_header_decoder_->restart();
}

void MPEG4VideoDecoder::end_stream() {
    visual_object_ = {};
    layer_decoder_.clear();
    short_header_decoder_.reset();
    post_filter_ = {};
}

/// Such a stream may begin with the headers above the layer, but no layer or VOP comes before its first picture. There
/// the same bits would be a resync marker.
void MPEG4VideoDecoder::detect_short_header(ByteSpan bytes) {
    h263::StreamDecoder decoder(h263::StreamDecoder::Syntax::kShortVideoHeader);
    ByteSpan before = bytes.first(decoder.find_picture(bytes));
    if (before.size() == bytes.size()) return;
    for (ByteSpan unit; !(unit = next_start_code_unit(before)).empty();)
        if (unit[0] == start_code::kVop || start_code::is_video_object_layer(unit[0])) return;
    short_header_decoder_ = std::move(decoder);
}

Status MPEG4VideoDecoder::decode(MediaData& in) {
    ForgetRefusal();
    if (!has_format()) detect_short_header(in.Data());
    if (short_header_decoder_) {
        KVX_TRY(short_header_decoder_->decode(in, output(), skip_control_));
        short_header_decoder_->format().complete(stream_info_);
        return Status::kOk;
    }
    const Status status = read_units(in, true);
    // Before the first layer, damage only means waiting for the next one.
    return !has_format() && status != Status::kUnsupported ? Status::kNeedMoreInput : status;
}

/// Reads headers up to the first VOP, and that too if `decodes`.
Status MPEG4VideoDecoder::read_units(MediaData& in, bool decodes) {
    for (;;) {
        const ByteSpan bytes = in.Data();
        const size_t start = find_start_code(bytes);
        if (start + kStartCodeSize > bytes.size()) {
            // The last bytes may be the beginning of a start code.
            in.AdvanceData(std::max<ptrdiff_t>(std::ssize(bytes) - kStartCodePrefixSize, 0));
            return Status::kNoSync;
        }
        const uint8_t code = bytes[start + kStartCodePrefixSize];
        if (code == start_code::kVop && !decodes) return has_format() ? Status::kOk : Status::kNoSync;
        const size_t end = find_start_code(bytes, start + kStartCodeSize);
        const ByteSpan unit = bytes.first(end).subspan(start + kStartCodeSize);
        BitReader bits(unit);
        in.AdvanceData(static_cast<ptrdiff_t>(end));
        if (code != start_code::kVop) {
            const Status status = read_header(code, bits);
            // Encoders repeat their headers before key pictures. Once the stream is described, one that damage broke,
            // or made read as tools that aren't decoded here, is passed over, and the pictures after it decode by the
            // one before.
            const bool damaged = status == Status::kInvalidStream || status == Status::kUnsupported;
            if (!damaged || !has_format()) KVX_TRY(status);
        } else if (has_format()) {
            if (std::optional<std::string> refusal = layer_decoder_.decode_vop(unit, output(), skip_control_))
                return Refuse(Status::kInvalidStream, std::move(*refusal));
            if (stream_info_.interlace_type != InterlaceType::kProgressive && !layer_decoder_.top_field_first())
                stream_info_.interlace_type = InterlaceType::kBottomFieldFirst;
            return Status::kOk;
        }
    }
}

Status MPEG4VideoDecoder::read_header(uint8_t code, BitReader& bits) {
    if (start_code::is_video_object_layer(code)) return read_layer(bits);
    if (code == start_code::kVisualObjectSequence) describe_profile(bits.read(8), stream_info_);
    // The layer that follows tells whether the object is video.
    if (code == start_code::kVisualObject) visual_object_ = visual_object_before_layer(bits);
    // A broken time code costs no picture.
    if (code == start_code::kGroupOfVop) layer_decoder_.parse_group_of_vop(bits);
    return Status::kOk;
}

Status MPEG4VideoDecoder::read_layer(BitReader& bits) {
    VideoObjectLayer layer;
    const LayerStatus status = parse_video_object_layer(bits, visual_object_, layer);
    if (status == LayerStatus::kBrokenFormat || status == LayerStatus::kBrokenTools) return Status::kInvalidStream;
    if (status == LayerStatus::kUnsupportedShape) return Refuse(Status::kUnsupported, shape_refusal(layer));
    if (!LayerDecoder::supports(layer)) return Status::kUnsupported;
    layer_decoder_.set_layer(layer);
    stream_info_.width = layer.width;
    stream_info_.height = layer.height;
    stream_info_.aspect_width = layer.pixel_aspect_ratio.width;
    stream_info_.aspect_height = layer.pixel_aspect_ratio.height;
    stream_info_.interlace_type = layer.interlaced ? InterlaceType::kTopFieldFirst : InterlaceType::kProgressive;
    stream_info_.full_range = visual_object_.video_range;
    return Status::kOk;
}

}  // namespace kvx
