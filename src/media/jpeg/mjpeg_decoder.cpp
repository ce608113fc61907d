#include "media/jpeg/mjpeg_decoder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "media/core/system.h"
#include "media/jpeg/headers/description.h"

namespace kvx {
namespace {

using jpeg::JpegStatus;

/// Threads, the caller's among them. The caller waits for the others, who each decode a frame in the background,
/// and each such frame holds a picture; at 1080p two of them keep up with a caller who writes each picture.
constexpr int kMostThreads = 3;

/// `kInvalidStream` for an image whose markers or tables are damaged.
Status status_of(JpegStatus status) {
    switch (status) {
        case JpegStatus::kOk: return Status::kOk;
        case JpegStatus::kDataEnded: return Status::kNeedMoreInput;
        case JpegStatus::kBadSegmentData:
        case JpegStatus::kBadFrameSegment:
        case JpegStatus::kBadQuantTableSegment:
        case JpegStatus::kBadHuffmanTableSegment:
        case JpegStatus::kBadScanSegment:
        case JpegStatus::kWrongRestartMarker: return Status::kInvalidStream;
        default: return Status::kFailed;
    }
}

/// The pictures of a stream have samples of 8 bits. An image of another precision, as damage to its frame header
/// makes one, reads as of a process not decoded here.
JpegStatus parse_header(jpeg::CJPEGDecoder& reader, ByteSpan image) {
    const JpegStatus status = reader.ParseHeader(image);
    return status == JpegStatus::kOk && reader.frame().precision != 8 ? JpegStatus::kNotImplemented : status;
}

/// The planar formats take the components as they are; others than these are converted to BGR.
ColorFormat frame_format_of(const jpeg::CJPEGDecoder& image) {
    const ColorFormat held = jpeg::image_color_format(image.frame(), image.color());
    return held == ColorFormat::kYuv422 ? ColorFormat::kYuy2 : held;
}

bool is_planar(ColorFormat format) {
    return format != ColorFormat::kYuy2 && format != ColorFormat::kBgr24;
}

/// Whether nothing but restart markers comes before the end of the image in the coded data of its first scan: no
/// table, no other scan. Stuffed bytes keep markers apart from data.
bool is_single_scan(ByteSpan coded) {
    for (ByteSpan rest = jpeg::marker::from_next_prefix(coded); rest.size() >= 2;
         rest = jpeg::marker::from_next_prefix(rest.subspan(1))) {
        const uint8_t code = rest[1];
        if (code == 0 || code == jpeg::marker::kPrefix || jpeg::marker::is_restart(code)) continue;
        return code == jpeg::marker::kEndOfImage;
    }
    return false;
}

/// Whether an image begins in what is left of a sample, which may end in padding.
bool begins_image(ByteSpan rest) {
    constexpr std::array<uint8_t, 2> kStart = {jpeg::marker::kPrefix, jpeg::marker::kStartOfImage};
    return std::search(rest.begin(), rest.end(), kStart.begin(), kStart.end()) != rest.end();
}

/// The whole frame, or the field of this parity.
jpeg::Destination destination_in(const VideoData& frame, std::optional<int> parity) {
    jpeg::Destination destination{
        .planar = is_planar(frame.GetColorFormat()),
        .color = frame.GetColorFormat() == ColorFormat::kBgr24 ? jpeg::Color::kBgr : jpeg::Color::kYCbCr,
    };
    for (int i = 0; i < frame.PlaneCount(); ++i)
        destination.planes[i] = parity ? frame.GetPlane(i).field(*parity) : frame.GetPlane(i);
    return destination;
}

}  // namespace

MJPEGVideoDecoder::~MJPEGVideoDecoder() {
    finish_jobs();
}

Status MJPEGVideoDecoder::Init(BaseCodecParams* params) {
    Close();
    KVX_TRY(VideoDecoder::Init(params));
    declared_height_ = stream_info_.height;
    stream_info_.full_range = true;
    decoder_.emplace();
    const int threads = params->thread_count > 0 ? params->thread_count : sys_cpu_count();
    workers_ = std::make_unique<Workers>(std::min(threads, kMostThreads));
    return Status::kOk;
}

Status MJPEGVideoDecoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!decoder_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    if (in && workers_->thread_count() > 1 && std::ssize(pending_) >= workers_->thread_count() - 1) {
        // Each thread has a frame: the oldest goes out before the next comes in, so that the picture shown before
        // it, which nothing holds any longer, serves the new frame.
        wait_for_front();
        const Status status = deliver(out);
        take(*in);
        return status;
    }
    if (in && !take(*in)) return Status::kNeedMoreInput;
    if (pending_.empty()) {
        // Images that each promise more than their bytes can code are passed over one by one, as damage; where no
        // picture came of any, the stream ends refused for the size that they declare.
        if (!in && !last_picture_.DataStart() && !size_refusal_.empty())
            return Refuse(Status::kInvalidStream, size_refusal_);
        return Status::kNeedMoreInput;
    }

    if (!in) {
        wait_for_front();
    } else {
        const std::lock_guard lock(mutex_);
        if (!pending_.front()->is_decoded) return Status::kNeedMoreInput;
    }
    return deliver(out);
}

Status MJPEGVideoDecoder::Close() {
    Reset();
    workers_.reset();
    decoder_.reset();
    assembled_.reset();
    size_refusal_.clear();
    spare_pictures_.clear();
    spare_readers_.clear();
    last_picture_.FreeBuffer();
    return VideoDecoder::Close();
}

Status MJPEGVideoDecoder::Reset() {
    finish_jobs();
    pending_.clear();
    shown_.reset();
    second_field_parity_.reset();
    return Status::kOk;
}

bool MJPEGVideoDecoder::take(MediaData& in) {
    return start_alone(in) || decode_in_turn(in);
}

void MJPEGVideoDecoder::wait_for_front() {
    std::unique_lock lock(mutex_);
    decoded_.wait(lock, [&] { return pending_.front()->is_decoded; });
}

/// Only whole frames go; a field may wait for its partner in the next sample.
bool MJPEGVideoDecoder::start_alone(MediaData& in) {
    if (workers_->thread_count() == 1 || second_field_parity_) return false;
    if (parse_header(*decoder_, in.Data()) != JpegStatus::kOk) return false;
    const jpeg::FrameHeader& image = decoder_->frame();
    if (image.height == declared_height_ / 2 || image.process == jpeg::Process::kProgressive) return false;
    if (!is_single_scan(decoder_->unread())) return false;

    auto pending = std::make_shared<Pending>(Pending{.picture = spare_picture()});
    if (failed(prepare_frame(*pending->picture, image.width, image.height, frame_format_of(*decoder_), true)))
        return false;
    pending->picture->SetTimeStamps(in.StartTime());
    pending->picture->frame_type = FrameType::kI;
    pending->bytes.assign(in.Data().begin(), in.Data().end());
    {
        const std::lock_guard lock(mutex_);
        pending->reader = spare_readers_.take();
    }
    if (!pending->reader) pending->reader = std::make_unique<jpeg::CJPEGDecoder>();
    pending->reader->take_tables(*decoder_);
    in.SetTimeStamps(kNoTime);
    in.AdvanceData(static_cast<ptrdiff_t>(in.DataSize()));
    pending_.push_back(pending);
    workers_->start([this, pending] {
        decode_alone(*pending);
        pending->bytes = {};
        {
            // A reader holds the samples of a whole image, so only those that decode keep one.
            const std::lock_guard lock(mutex_);
            spare_readers_.put_back(std::move(pending->reader));
            pending->is_decoded = true;
        }
        decoded_.notify_all();
    });
    return true;
}

void MJPEGVideoDecoder::decode_alone(Pending& pending) const {
    jpeg::CJPEGDecoder& reader = *pending.reader;
    JpegStatus status = parse_header(reader, pending.bytes);
    pending.unsupported = status == JpegStatus::kNotImplemented;
    if (status == JpegStatus::kOk) status = reader.DecodeImage(destination_in(*pending.picture, std::nullopt));
    pending.status = status_of(status);
    if (pending.status == Status::kOk && reader.damaged()) pending.status = Status::kDamaged;
}

bool MJPEGVideoDecoder::decode_in_turn(MediaData& in) {
    if (!assembled_) assembled_ = spare_picture();
    // A sample with the second field belongs to the frame that the first began, and to its time.
    const bool continues = second_field_parity_.has_value();
    const double time = continues ? assembled_->StartTime() : in.StartTime();
    Status status;
    do {
        status = decode_image(in);
    } while (status == Status::kOk && second_field_parity_);
    // A first field waits for its partner only where no other image begins in its sample. A partner that is damaged or
    // cut loses the frame, and the next sample begins one.
    if (status == Status::kNeedMoreInput && second_field_parity_ && !continues && !begins_image(in.Data()))
        return false;
    if (std::exchange(second_field_parity_, std::nullopt) && status == Status::kNeedMoreInput)
        status = Status::kInvalidStream;
    if (status == Status::kOk && damaged_) status = Status::kDamaged;
    // The sample holds one image or two fields, so what is left of a damaged one belongs to no other.
    const bool unsupported = header_status_ == JpegStatus::kNotImplemented;
    if (status == Status::kInvalidStream || unsupported) in.AdvanceData(static_cast<ptrdiff_t>(in.DataSize()));
    assembled_->frame_type = FrameType::kI;
    const bool has_picture = status == Status::kOk || status == Status::kDamaged;
    auto pending = std::make_shared<Pending>(Pending{.status = status, .is_decoded = true, .time = time});
    if (status == Status::kInvalidStream) pending->size_refusal = decoder_->size_refusal();
    pending->unsupported = unsupported;
    if (has_picture) pending->picture = std::move(assembled_);
    pending_.push_back(std::move(pending));
    return true;
}

Status MJPEGVideoDecoder::decode_image(MediaData& in) {
    header_status_ = parse_header(*decoder_, in.Data());
    KVX_TRY(status_of(header_status_));
    const jpeg::FrameHeader& image = decoder_->frame();
    const bool is_field = image.height == declared_height_ / 2;
    VideoData& frame = *assembled_;
    const int height = is_field ? 2 * image.height : image.height;
    if (!(frame.DataStart() && frame.Width() == image.width && frame.Height() == height &&
          frame.GetColorFormat() == frame_format_of(*decoder_)))
        second_field_parity_.reset();
    KVX_TRY(prepare_frame(frame, image.width, height, frame_format_of(*decoder_)));

    std::optional<int> parity = std::exchange(second_field_parity_, std::nullopt);
    const bool begins_frame = !is_field || !parity;
    if (begins_frame) {
        parity.reset();
        if (is_field) parity = decoder_->annotations().avi1_polarity == jpeg::Annotations::kOnOddRows;
        frame.SetTimeStamps(in.StartTime());
        in.SetTimeStamps(kNoTime);
        damaged_ = false;
    }
    KVX_TRY(status_of(decoder_->DecodeImage(destination_in(frame, parity))));
    damaged_ |= decoder_->damaged();
    if (is_field && begins_frame) second_field_parity_ = 1 - *parity;
    return in.AdvanceData(decoder_->unread().data() - in.DataStart());
}

Status MJPEGVideoDecoder::prepare_frame(VideoData& frame, int width, int height, ColorFormat format, bool borrow) {
    const bool same_geometry = frame.PlaneCount() > 0 && frame.Width() == width && frame.Height() == height &&
                               frame.GetColorFormat() == format;
    if (!same_geometry) KVX_TRY(frame.InitForColorFormat(width, height, format));
    if (borrow && picture_lender_) {
        if (std::shared_ptr<LentImage> image = picture_lender_->lend(frame)) return frame.AttachImage(std::move(image));
    }
    if (frame.DataStart() && !frame.GetLentImage()) return Status::kOk;
    return frame.AllocImage();
}

std::unique_ptr<VideoData> MJPEGVideoDecoder::spare_picture() {
    return spare_pictures_.take([] { return std::make_unique<VideoData>(); });
}

Status MJPEGVideoDecoder::deliver(MediaData* out) {
    const std::shared_ptr<Pending> next = std::move(pending_.front());
    pending_.pop_front();
    const bool has_picture = next->picture && (next->status == Status::kOk || next->status == Status::kDamaged);
    if (!has_picture) {
        // The picture shown last stays out of the spares: an image that can't be read shows it again, as damaged.
        // Before the first picture, such an image is passed over.
        const double time = next->picture ? next->picture->StartTime() : next->time;
        if (next->picture) spare_pictures_.put_back(std::move(next->picture));
        // Amid pictures, an image whose headers read as a process not decoded here were changed by damage, unless the
        // images that follow read so too: the stream itself is coded so.
        const bool is_damage =
            next->status == Status::kInvalidStream ||
            (next->unsupported && last_picture_.DataStart() && ++unsupported_run_ <= kMostUnsupportedRun);
        if (!is_damage) return next->status;
        if (!last_picture_.DataStart()) {
            if (size_refusal_.empty()) size_refusal_ = next->size_refusal;
            return Status::kNeedMoreInput;
        }
        last_picture_.SetTimeStamps(time);
        KVX_TRY(DeliverPicture(out));
        return Status::kDamaged;
    }
    if (shown_ && shown_->picture) {
        // A lent image has gone out with the picture; the next picture gets one of its own.
        if (shown_->picture->GetLentImage()) shown_->picture->FreeImage();
        spare_pictures_.put_back(std::move(shown_->picture));
    }
    shown_ = next;
    unsupported_run_ = 0;
    last_picture_.ShareFrom(*shown_->picture);
    stream_info_.width = last_picture_.Width();
    stream_info_.height = last_picture_.Height();
    KVX_TRY(DeliverPicture(out));
    return shown_->status;
}

void MJPEGVideoDecoder::finish_jobs() {
    if (workers_) workers_->wait();
}

}  // namespace kvx
