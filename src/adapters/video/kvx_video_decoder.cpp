/*
 * Feeds coded samples to a decoder and hands out its pictures without a copy where it can. The
 * first picture, and a later one of another size or format, settles `layout_` and the output
 * description; once a picture fits, the lender gets the same layout, so that later ones may be
 * decoded straight into public buffers. Other pictures go out as a pending frame that points into
 * the decoder's memory. That memory lasts until the decoder's next call, so processing, resetting
 * and closing settle the pending frame first.
 */
#include "adapters/video/kvx_video_decoder.h"

#include <algorithm>
#include <string>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/pending_frame.h"
#include "adapters/bridge/sample_bridges.h"
#include "api/color_formats.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"

namespace kovix::codecs {
namespace {

bool has_geometry(const kvx::VideoData& picture, const FrameLayout& layout) {
    return picture.Width() == layout.width && picture.Height() == layout.height &&
           map_kvx_color_format_to_public(picture.GetColorFormat()) == layout.color_format;
}

/// Public frames have no deep samples, so a picture of more than 8 bits does not fit.
bool fits(const kvx::VideoData& picture, const FrameLayout& layout) {
    const auto same_shape = [](const kvx::VideoData::PlaneInfo& source, const PlaneLayout& target) {
        return source.data && source.sample_size == target.sample_size && source.height == target.height &&
               source.row_bytes() == static_cast<size_t>(target.row_bytes());
    };
    // The plane counts have to match too. Pitches are left out, as a pending frame gets the planes
    // with their own strides.
    return std::ranges::equal(picture.Planes(), std::span(layout.planes).first(layout.plane_count), same_shape);
}

int deepest_sample_of(const kvx::VideoData& picture) {
    int depth = 0;
    for (const kvx::VideoData::PlaneInfo& plane : picture.Planes()) depth = std::max(depth, plane.bit_depth);
    return depth;
}

/// Holds a public buffer for as long as the decoder or a view of its picture keeps the samples.
class LentBuffer final : public kvx::LentImage {
public:
    explicit LentBuffer(MediaBuffer* buffer) : buffer_(buffer) {}
    std::span<uint8_t> bytes() const override { return bytes_of(buffer_.get()); }
    MediaBuffer* buffer() const { return buffer_.get(); }

private:
    Ref<MediaBuffer> buffer_;
};

/// Whether the planes of `picture`, laid out one after the other from the start of a block, fill the frames of `layout`
/// exactly: every row without a margin, which the decoder would not write.
bool lays_out_as(const kvx::VideoData& picture, const FrameLayout& layout) {
    // For 640x480 in 8-bit 4:2:0, the planes must start at 0, 307200 and 384000 and end at 460800,
    // with pitches of 640 and 320. With a pitch of 704 the rows would still hold 640 bytes, so the
    // picture is turned down even if the layout has that pitch as well.
    if (!has_geometry(picture, layout) || picture.PlaneCount() != layout.plane_count) return false;
    size_t offset = 0;
    for (int index = 0; index < layout.plane_count; ++index) {
        const kvx::VideoData::PlaneInfo& source = picture.Planes()[index];
        const PlaneLayout& target = layout.planes[index];
        if (source.sample_size != target.sample_size || source.height != target.height ||
            source.pitch != static_cast<size_t>(target.pitch) || source.row_bytes() != source.pitch ||
            offset != static_cast<size_t>(target.offset))
            return false;
        offset += source.size();
    }
    return offset == static_cast<size_t>(layout.total_size);
}

}  // namespace

std::shared_ptr<kvx::LentImage> KvxVideoDecoder::FrameLender::lend(const kvx::VideoData& picture) {
    // There is no layout until a picture has been delivered, so the first one lands in the
    // decoder's own memory.
    if (!layout || !lays_out_as(picture, *layout)) return nullptr;
    MediaBuffer* spare = reuse_buffer(buffers_, layout->total_size);
    return spare ? std::make_shared<LentBuffer>(spare) : nullptr;
}

MediaBuffer* KvxVideoDecoder::FrameLender::holder_of(const kvx::VideoData& picture, const FrameLayout& frames) const {
    // The cast also gives null for a picture with no lent image.
    const auto* image = dynamic_cast<const LentBuffer*>(picture.GetLentImage());
    if (!image || !lays_out_as(picture, frames) || image->bytes().size() != static_cast<size_t>(frames.total_size))
        return nullptr;
    // A picture may hold the lent image and yet point elsewhere in it. Whoever gets the buffer
    // reads it by the layout's offsets, so each plane has to start exactly there.
    for (int index = 0; index < frames.plane_count; ++index)
        if (picture.Planes()[index].data != image->bytes().data() + frames.planes[index].offset) return nullptr;
    return image->buffer();
}

KvxVideoDecoder::~KvxVideoDecoder() {
    KvxVideoDecoder::close();
}

bool KvxVideoDecoder::open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) {
    // Also clears the last error, which would otherwise pass for a refusal by
    // `createDecoderParams` below.
    close();
    const std::unique_ptr<kvx::VideoDecoderParams> record = createDecoderParams(params);
    if (error().failed()) return false;
    if (!record) return fail(CodecError::Failed);

    const auto* settings = dynamic_cast<const VideoDecoderParams*>(params);
    conceal_defects_ = !settings || settings->concealDefects;
    // A view, so that the configuration is still whole for the next decoder that gets these settings.
    kvx::MediaData configuration(bytes_of(settings ? settings->decoderConfig.get() : nullptr));
    // The record and this configuration are locals, so the decoder can't go on using them after
    // `open` returns.
    record->initial_data = &configuration;
    record->flags |= kvx::VideoDecoderParams::kReorder;
    // The lender is a member and outlives the decoder, which `close` destroys first, even from the
    // destructor.
    record->picture_lender = &lender_;
    if (as_video(input)) record->info = fill_kvx_video_info_from_stream_info(*as_video(input));

    // Stays local until `Init` has succeeded, so a failed `open` leaves the adapter closed.
    std::unique_ptr<kvx::VideoDecoder> decoder = createDecoder();
    const kvx::Status status = decoder->Init(record.get());
    // Before any picture, a decoder finds the stream invalid only in the configuration that it is given.
    if (status == kvx::Status::kInvalidStream && configuration.DataSize() > 0)
        return fail(CodecError::InvalidStream, "The decoder configuration of the stream is damaged.");
    if (!reportOf(*decoder, status)) return false;
    input_info_ = clone_of(as_video(input));
    output_info_ = as_video(output) ? clone_of(as_video(output)) : create_video_stream_info();
    decoder_ = std::move(decoder);
    return true;
}

bool KvxVideoDecoder::process(MediaSample* input, MediaSample* output) {
    if (!requireOpen()) return false;
    if (!output) return fail(CodecError::NullPointer);
    // Whoever else holds the last frame keeps it as it is.
    settleFrame();
    // A count of one is the sample's own reference. A lent buffer is held by the lender's list as
    // well, so it is replaced here and not cleared under another holder.
    if (output->buffer() && output->buffer()->refCount() > 1) output->setBuffer(nullptr);
    output->clear();

    // Whether this call yields a picture is read from the plane count below, so nothing of the
    // last picture may remain.
    picture_.FreeBuffer();
    picture_.Reset();
    InSampleMediaData coded(has_data(input) ? input : nullptr);
    const kvx::Status status = decoder_->ProcessFrame(coded.get(), &picture_);
    if (status != kvx::Status::kOk && status != kvx::Status::kDamaged) return reportOf(*decoder_, status);

    const bool has_picture = picture_.PlaneCount() > 0;
    if (has_picture && !deliverPicture(*output)) return false;
    // Checked after delivery, so with concealment off the call fails although the output already
    // holds the picture. Damage without a picture, if concealed, ends as `NoOutput`.
    const bool is_damaged = status == kvx::Status::kDamaged || picture_.frame_attribute == 1;
    if (is_damaged && !conceal_defects_) return fail(CodecError::Failed, "The picture is damaged.");
    return has_picture || fail(CodecError::NoOutput);
}

bool KvxVideoDecoder::reportOf(const kvx::VideoDecoder& decoder, kvx::Status status) const {
    // The decoder's own words come first, then the adapter's reason for an unsupported stream,
    // then the bare code. `kOk` takes the last path as well, which is how `open` learns of
    // success.
    const bool refuses = status == kvx::Status::kInvalidStream || status == kvx::Status::kUnsupported;
    if (refuses && !decoder.Refusal().empty()) return fail(codec_error_of(status), decoder.Refusal());
    if (status == kvx::Status::kUnsupported) return fail(CodecError::Unsupported, unsupportedReason(decoder));
    return report(codec_error_of(status));
}

bool KvxVideoDecoder::close() {
    error().reset();
    // Must precede `Close`, since the pending frame may still point into the decoder's memory.
    settleFrame();
    if (decoder_) decoder_->Close();
    decoder_.reset();
    picture_.FreeBuffer();
    layout_.reset();
    lender_.layout.reset();
    // Drops the list's references alone; a buffer that a sample still holds lives on with it.
    lender_.forget();
    forgetFormats();
    return true;
}

bool KvxVideoDecoder::reset() {
    if (!requireOpen()) return false;
    // `layout_` is kept: if the pictures after the reset differ, `deliverPicture` notices and
    // describes them anew.
    settleFrame();
    return report(codec_error_of(decoder_->Reset()));
}

void KvxVideoDecoder::settleFrame() {
    if (pending_frame_) pending_frame_->settle();
    // Gives up the adapter's reference too; with it the count in `process` would be at least two,
    // and the frame would not be used again.
    pending_frame_ = nullptr;
}

std::unique_ptr<kvx::VideoDecoderParams> KvxVideoDecoder::createDecoderParams(const CodecParams*) {
    return std::make_unique<kvx::VideoDecoderParams>();
}

bool KvxVideoDecoder::deliverPicture(MediaSample& output) {
    if (!(layout_ && has_geometry(picture_, *layout_)) && !describePicture()) return false;
    // Comes before `fits`, which would turn down a 10-bit picture as well, but without naming its
    // depth.
    if (const int depth = deepest_sample_of(picture_); depth > 8) {
        return fail(CodecError::Unsupported,
                    "Pictures of " + std::to_string(depth) + " bits a sample are not decoded here.");
    }
    if (!layout_ || !fits(picture_, *layout_))
        return fail(CodecError::Unsupported, "The pictures have no public format.");
    // Set only after the checks, so the decoder isn't lent buffers for pictures that can't be
    // delivered.
    lender_.layout = layout_;

    if (MediaBuffer* lent = lender_.holder_of(picture_, *layout_)) {
        output.setBuffer(lent);
    } else {
        // The samples stay in the decoder's picture until the next call, and the next block may read them there.
        Ref<PendingFrame> frame(dynamic_cast<PendingFrame*>(output.buffer()));
        // `process` leaves a buffer in the sample only if nobody else holds it, so a pending frame
        // found here can be filled again.
        if (!frame) frame = without_throwing([] { return make_ref<PendingFrame>(); });
        std::array<kvx::Plane<const uint8_t>, FrameLayout::kMaxPlanes> planes;
        for (int index = 0; index < picture_.PlaneCount(); ++index) planes[index] = picture_.GetPlane(index);
        if (!frame || !frame->hold(*layout_, planes)) return fail(CodecError::OutOfMemory);
        output.setBuffer(frame.get());
        pending_frame_ = std::move(frame);
    }
    // Taken from the picture and not from the input, because with reordering the picture may
    // belong to an earlier sample.
    output.setStartTime(picture_.StartTime());
    output.setEndTime(picture_.EndTime());
    return true;
}

bool KvxVideoDecoder::describePicture() {
    // If a step below fails, the layout stays empty and the next picture is described from
    // scratch.
    layout_.reset();
    kvx::VideoDecoderParams current;
    if (!report(codec_error_of(decoder_->GetInfo(&current)))) return false;
    // The decoder's description supplies the rest, but size and format come from the picture
    // itself, which is what the layout must match.
    current.info.width = picture_.Width();
    current.info.height = picture_.Height();
    current.info.color_format = picture_.GetColorFormat();
    current.info.stream_type = kvx::VideoStreamType::kUncompressed;

    VideoStreamInfo& description = *as_video(output_info_.get());
    fill_video_stream_info_from_kvx(current.info, description);
    // A stride that was planned for narrower pictures gives way.
    if (!layout_frame(description)) description.setStride(0);
    // May still be empty, for a format without a public layout. That counts as success here, and
    // `deliverPicture` then reports it.
    layout_ = layout_frame(description);
    return true;
}

}  // namespace kovix::codecs
