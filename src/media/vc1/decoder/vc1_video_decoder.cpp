#include "media/vc1/decoder/vc1_video_decoder.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "primitives/bitstream/start_code.h"
#include "primitives/image/range_mapping.h"

namespace kvx {
namespace {

using namespace vc1;

/// Beyond this the frames mostly wait for the rows of their references: more threads add CPU time, not speed.
constexpr int kMostThreads = 4;
/// Fewer frames are in flight where they would have more luma samples than this: three of 1080p, whose fourth cost
/// a tenth of the peak memory for a tenth of the wall time.
constexpr size_t kMostSamplesInFlight = 6 << 20;
constexpr double kDefaultFrameRate = 24;
/// A frame of Advanced profile's highest level (SMPTE 421M Annex D) is decoded whatever its bytes.
constexpr int64_t kUnquestionedMacroblocks = 16384;
/// An intra macroblock codes its CBPCY and a DC differential for each of its six blocks, each a code of a bit or more.
constexpr int kLeastIntraMacroblockBits = 7;
/// The range map that doubles a reduced range.
constexpr int kRangeExpansion = 7;

}  // namespace

VC1VideoDecoder::~VC1VideoDecoder() {
    finish_jobs();
}

Status VC1VideoDecoder::Init(BaseCodecParams* params) {
    Close();
    KVX_TRY(VideoDecoder::Init(params));
    // 0 asks for one thread per processor, which the workers give at most.
    workers_ = std::make_unique<Workers>(params->thread_count > 0 ? std::min(params->thread_count, kMostThreads)
                                                                  : kMostThreads);
    bare_frames_ = stream_info_.stream_type == VideoStreamType::kWmv;
    MediaData* header = params->initial_data;
    Status status = Status::kOk;
    while (header && header->DataSize() > 0 && status == Status::kOk) status = read_input(*header);
    if (status != Status::kOk) Close();
    return status;
}

Status VC1VideoDecoder::Close() {
    Reset();
    workers_.reset();
    sequence_.reset();
    backed_sequence_.reset();
    sequence_unit_.clear();
    pool_ = FramePool(FrameUse::kShown);
    return VideoDecoder::Close();
}

Status VC1VideoDecoder::Reset() {
    finish_jobs();
    forget_references();
    jobs_.clear();
    outputs_.clear();
    forget_shown();
    history_ = {};
    first_time_ = kNoTime;
    shown_count_ = 0;
    left_out_ = 0;
    under_way_ = false;
    return workers_ ? Status::kOk : Status::kNotInitialized;
}

Status VC1VideoDecoder::GetInfo(BaseCodecParams* params) {
    if (!sequence_) return Status::kNotInitialized;
    KVX_TRY(VideoDecoder::GetInfo(params));
    params->profile = static_cast<int>(sequence_->profile);
    params->level = sequence_->level;
    params->thread_count = workers_->thread_count();
    return Status::kOk;
}

Status VC1VideoDecoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!workers_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    // The picture shown last is the caller's only until this call, so its frame can take the next picture.
    forget_shown();
    if (in) {
        if (first_time_ == kNoTime) first_time_ = in->StartTime();
        if (in->DataSize() > 0) KVX_TRY(read_input(*in));
    } else {
        release_held_anchor();
    }
    if (outputs_.empty()) return Status::kNeedMoreInput;
    const size_t threads = workers_->thread_count();
    const size_t samples = std::max<size_t>(1, sequence_ ? size_t(sequence_->width) * sequence_->height : 1);
    // One frame in flight for each thread besides the references; each more would cost a picture for a few percent.
    const size_t most_pending = threads == 1 ? 0 : std::clamp(kMostSamplesInFlight / samples, size_t(1), threads);
    const size_t pending = outputs_.size() + (held_anchor_ ? 1 : 0);
    std::unique_lock lock(mutex_);
    if (!in || pending > most_pending) decoded_.wait(lock, [&] { return outputs_.front()->is_decoded; });
    if (!outputs_.front()->is_decoded) return Status::kNeedMoreInput;
    lock.unlock();
    return deliver(out);
}

Status VC1VideoDecoder::read_input(MediaData& in) {
    ByteSpan bytes = in.Data();
    const bool has_start_codes =
        sequence_ ? sequence_->advanced()
                  : bytes.size() > 4 && bytes[3] != kRcvMarker && find_start_code(bytes) < bytes.size();
    const bool had_sequence = sequence_.has_value();
    const Status status = has_start_codes ? read_start_code_units(bytes) : read_rcv_unit(bytes);
    in.AdvanceData(static_cast<ptrdiff_t>(in.DataSize() - bytes.size()));
    if (sequence_ && !had_sequence) {
        const double stated_rate = stream_info_.frame_rate;
        stream_info_ = describe(*sequence_);
        if (stream_info_.frame_rate <= 0 || (sequence_->rate_is_rough() && stated_rate > 0))
            stream_info_.frame_rate = stated_rate > 0 ? stated_rate : kDefaultFrameRate;
    }
    return status;
}

/// The sequence layer of an RCV file (SMPTE 421M Annex L), or STRUCT_C where frames are bare; after it, one frame,
/// behind its RCV frame header unless it is bare.
Status VC1VideoDecoder::read_rcv_unit(ByteSpan& bytes) {
    ByteSpan unit = std::exchange(bytes, {});
    if (!sequence_ || (!bare_frames_ && unit.size() > 4 && unit[3] == kRcvMarker)) {
        Sequence sequence;
        size_t size = unit.size();
        KVX_TRY(bare_frames_ ? parse_struct_c(unit, stream_info_.width, stream_info_.height, sequence)
                             : parse_rcv_header(unit, sequence, size));
        bytes = unit.subspan(size);
        forget_references();
        adopt(sequence);
        return Status::kOk;
    }
    if (!bare_frames_) {
        if (unit.size() < kRcvFrameHeaderSize) return Status::kInvalidStream;
        const size_t size = std::min(rcv_frame_size(unit), unit.size() - kRcvFrameHeaderSize);
        bytes = unit.subspan(kRcvFrameHeaderSize + size);
        unit = unit.subspan(kRcvFrameHeaderSize, size);
    }
    std::optional<CodedFrame> frame;
    KVX_TRY(start_frame(unit, frame));
    return frame ? take_frame(std::move(*frame)) : Status::kOk;
}

/// The units of a stream with start codes (Annex E): sequence and entry-point headers, and one frame with its second
/// field and its slices. What follows that frame's last unit stays in `bytes`.
Status VC1VideoDecoder::read_start_code_units(ByteSpan& bytes) {
    std::optional<CodedFrame> frame;
    bool has_frame = bare_frames_ && sequence_ && !begins_with_start_code(bytes);
    if (has_frame) {
        const ByteSpan unit = bytes.first(find_start_code(bytes));
        bytes = bytes.subspan(unit.size());
        KVX_TRY(start_frame(remove_emulation_prevention(unit, unescaped_), frame));
    }
    while (!bytes.empty()) {
        bytes = bytes.subspan(find_start_code(bytes));
        if (!begins_with_start_code(bytes)) {
            bytes = {};
            break;
        }
        const uint8_t code = bytes[3];
        if (has_frame && begins_frame(code)) break;
        const ByteSpan escaped = bytes.subspan(4, find_start_code(bytes, 4) - 4);
        bytes = bytes.subspan(4 + escaped.size());
        const ByteSpan unit = remove_emulation_prevention(escaped, unescaped_);
        if (code == kSequenceCode || (code == kEntryPointCode && sequence_)) KVX_TRY(read_header(code, unit));
        if (code == kFrameCode && sequence_) KVX_TRY(start_frame(unit, frame));
        if (code == kFieldCode && frame) frame->add_field(unit);
        if (code == kSliceCode && frame) frame->add_slice(unit, history_);
        has_frame |= code == kFrameCode;
    }
    return frame ? take_frame(std::move(*frame)) : Status::kOk;
}

/// A sequence header (6.1), read again only where its bytes change, or an entry-point header (6.2), whose broken link
/// cuts the B pictures after it off from the anchor before. Once frames are under way, a header that damage spoilt,
/// as a frame's start code that a flipped bit made a sequence header's, is passed over, and the one in force stays: a
/// stream of start codes is of the advanced profile alone (Annex E), so a sequence header of another is damage too.
Status VC1VideoDecoder::read_header(uint8_t code, ByteSpan unit) {
    Sequence sequence = sequence_.value_or(Sequence());
    if (code == kSequenceCode) {
        if (std::ranges::equal(unit, sequence_unit_)) return Status::kOk;
        const Status status = parse_sequence_header(unit, sequence);
        if (status != Status::kOk && under_way_) return Status::kOk;
        if (status == Status::kInvalidStream)
            return Refuse(status, "A sequence header ends before its fields do: it is cut or damaged.");
        KVX_TRY(status);
        sequence_unit_.assign(unit.begin(), unit.end());
    } else {
        const Status status = parse_entry_point(unit, sequence);
        if (status != Status::kOk && under_way_) return Status::kOk;
        if (status == Status::kOutOfRange) {
            return Refuse(Status::kInvalidStream, "An entry-point header codes a size beyond the " +
                                                      std::to_string(sequence.max_width) + "x" +
                                                      std::to_string(sequence.max_height) +
                                                      " that its sequence header allows: one of the two is damaged.");
        }
        if (status != Status::kOk) {
            return Refuse(Status::kInvalidStream,
                          "An entry-point header ends before the fields that it and its sequence header call for: "
                          "one of the two is cut or damaged.");
        }
        if (sequence.broken_link && !sequence.closed_entry) forget_references();
    }
    adopt(sequence);
    return Status::kOk;
}

void VC1VideoDecoder::adopt(const Sequence& sequence) {
    const bool same_size = sequence_ && sequence.width == sequence_->width && sequence.height == sequence_->height;
    if (size_is_backed_ && !same_size) backed_sequence_ = sequence_;
    size_is_backed_ &= same_size;
    sequence_ = sequence;
}

Status VC1VideoDecoder::start_frame(ByteSpan unit, std::optional<CodedFrame>& frame) {
    const Status status = frame.emplace(*sequence_).start(unit, history_);
    if (status != Status::kInvalidStream) return status;
    frame.reset();
    return stand_in_for_lost_frame();
}

Status VC1VideoDecoder::stand_in_for_lost_frame() {
    if (!has_anchor() && under_way_ && backed_sequence_) sequence_ = backed_sequence_;
    if (!has_anchor()) {
        ++left_out_;
        return Status::kOk;
    }
    const auto output = std::make_shared<Output>(Output{nullptr, *sequence_, false, true});
    Reference stand_in = newer_;
    supply_if_missing(stand_in, *output, true);
    output->frame = stand_in.frame;
    outputs_.push_back(output);
    start_job({std::nullopt, output});
    return Status::kOk;
}

bool VC1VideoDecoder::has_anchor() const {
    const std::shared_ptr<Frame>& frame = newer_.frame;
    return frame && frame != grey_.lock() && frame->width == sequence_->width && frame->height == sequence_->height;
}

/// Decoding starts at an intra frame (SMPTE 421M: an entry point is followed by one, as a key frame begins an RCV
/// file). A predicted frame before the first of a stream, of a new size or after a seek has nothing to predict from:
/// it is left out and keeps its time, as a player waits for a key frame, where decoding it over mid-grey made a
/// picture of whatever size the sequence declares from a frame of a few bytes.
Status VC1VideoDecoder::take_frame(CodedFrame coded) {
    // Once frames are under way, a sequence header that damage gave another size is told by the frames behind it: an
    // intra frame that has too few bytes for that size, or a predicted frame with no anchor of it, which an entry point
    // never has (SMPTE 421M Annex E). The sequence whose size frames backed comes back, and this frame is lost.
    const bool is_intra = coded.header().is_intra();
    const bool is_unbacked = is_intra ? !size_is_backed_ && !backs_size(coded) : !has_anchor();
    if (is_unbacked && under_way_ && backed_sequence_) return stand_in_for_lost_frame();
    if (!is_intra && !has_anchor()) {
        ++left_out_;
        return Status::kOk;
    }
    if (is_unbacked) return refuse_size(coded);
    if (is_intra) {
        size_is_backed_ = true;
        backed_sequence_.reset();
    }
    submit(std::move(coded));
    return Status::kOk;
}

bool VC1VideoDecoder::backs_size(const CodedFrame& coded) const {
    return macroblocks_of(coded) <=
           std::max<int64_t>(kUnquestionedMacroblocks, 8 * int64_t(coded.bytes()) / kLeastIntraMacroblockBits);
}

/// The first field of a frame of two holds half its macroblocks.
int64_t VC1VideoDecoder::macroblocks_of(const CodedFrame& coded) const {
    return int64_t{sequence_->mb_width()} * sequence_->mb_height(coded.header().is_field());
}

Status VC1VideoDecoder::refuse_size(const CodedFrame& coded) {
    return Refuse(Status::kInvalidStream, "An intra frame of " + std::to_string(coded.bytes()) +
                                              " bytes can't code the " + std::to_string(sequence_->width) + "x" +
                                              std::to_string(sequence_->height) + " pixels (" +
                                              std::to_string(macroblocks_of(coded)) +
                                              " macroblocks) that its sequence header declares: each macroblock "
                                              "takes at least " +
                                              std::to_string(kLeastIntraMacroblockBits) + " bits.");
}

/// Mid-grey stands in for a reference that was never decoded, or that has another size. It lives only as long as
/// a reference holds it: every stream starts with one, which its second anchor replaces.
void VC1VideoDecoder::supply_if_missing(Reference& reference, Output& output, bool is_needed) {
    const auto fits = [&](const std::shared_ptr<Frame>& frame) {
        return frame && frame->width == sequence_->width && frame->height == sequence_->height;
    };
    std::shared_ptr<Frame> grey = grey_.lock();
    if (!fits(reference.frame)) {
        if (!fits(grey)) {
            grey = std::make_shared<Frame>(*sequence_, FrameUse::kShown);
            grey->picture.fill(128, 128);
            grey->set_final_lines(Frame::kAllLines);
            grey_ = grey;
        }
        reference = {grey};
    }
    output.is_damaged |= is_needed && grey && reference.frame == grey;
}

/// The references of an anchor's pictures, with the range reduction of P pictures and the intensity compensation of
/// each field (8.3.8) applied to them. Each P picture sees the compensations up to its own. The B pictures in between
/// see them all.
void VC1VideoDecoder::assign_anchor_references(CodedFrame& coded, Reference& current) {
    for (CodedFrame::Picture& picture : coded.pictures()) {
        const PictureHeader& header = picture.header();
        if (header.type == PictureType::kP) newer_.set_range_reduced(header.rangeredfrm);
        for (const int parity : {0, 1}) {
            Reference& changed = header.second_field && parity != header.parity() ? current : newer_;
            if (header.intensity[parity]) changed.compensate_intensity(parity, *header.intensity[parity]);
        }
        picture.references = {newer_, {}, current};
    }
}

/// Gives a frame its references and starts its decoding. An anchor is shown when the next anchor comes, a B picture at
/// once; a skipped picture shows its reference again.
void VC1VideoDecoder::submit(CodedFrame coded) {
    under_way_ = true;
    const PictureHeader& header = coded.header();
    const bool is_skipped = header.type == PictureType::kSkipped;
    const auto output = std::make_shared<Output>(Output{nullptr, *sequence_});
    supply_if_missing(newer_, *output, !header.is_intra());

    // B pictures alone look back to the older anchor, and those before this anchor hold it themselves.
    if (header.is_anchor()) older_ = {};
    Reference current = newer_;
    if (!is_skipped) {
        current = {.frame = pool_.take(*sequence_), .range_reduced = header.rangeredfrm};
        current.frame->interlaced = header.fcm != FrameCoding::kProgressive;
    }
    current.has_motion = !is_skipped;
    output->frame = current.frame;
    if (current.range_reduced) output->sequence.range_mapy = output->sequence.range_mapuv = kRangeExpansion;

    if (header.is_anchor()) {
        assign_anchor_references(coded, current);
        older_ = std::exchange(newer_, current);
        release_held_anchor();
        held_anchor_ = output;
    } else {
        // The B pictures behind a closed entry point don't look back.
        supply_if_missing(older_, *output, !header.is_intra() && !sequence_->closed_entry);
        for (CodedFrame::Picture& picture : coded.pictures()) picture.references = {older_, newer_, current};
        outputs_.push_back(output);
    }
    start_job({is_skipped ? std::nullopt : std::optional(std::move(coded)), output});
}

void VC1VideoDecoder::release_held_anchor() {
    if (held_anchor_) outputs_.push_back(std::exchange(held_anchor_, nullptr));
}

void VC1VideoDecoder::forget_shown() {
    last_picture_.FreeBuffer();
    shown_.reset();
}

void VC1VideoDecoder::forget_references() {
    release_held_anchor();
    older_ = newer_ = {};
}

void VC1VideoDecoder::start_job(Job job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    workers_->start([this] { decode_next_job(); });
}

/// Jobs are taken in stream order, so whatever one waits for is already being decoded.
void VC1VideoDecoder::decode_next_job() {
    std::unique_lock lock(mutex_);
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();

    bool is_sound = true;
    try {
        if (job.coded)
            is_sound = job.coded->decode(*job.output->frame);
        else
            job.output->frame->wait_for_lines(Frame::kAllLines);
    } catch (const std::exception&) {
        // The frame is complete all the same, if only with what its references had.
        is_sound = false;
    }
    // The references go back to the pool before the picture can be shown.
    job.coded.reset();
    lock.lock();
    job.output->is_damaged |= !is_sound;
    job.output->is_decoded = true;
    job.output.reset();
    lock.unlock();
    decoded_.notify_all();
}

void VC1VideoDecoder::finish_jobs() {
    if (workers_) workers_->wait();
}

/// Hands out the oldest picture through the range maps that its entry point or range reduction asks for (RANGE_MAPY
/// and RANGE_MAPUV, 6.2), timed at the frame rate in force.
Status VC1VideoDecoder::deliver(MediaData* out) {
    shown_ = std::move(outputs_.front());
    outputs_.pop_front();
    const Sequence& sequence = shown_->sequence;
    const PaddedPicture& picture = shown_->frame->picture;
    KVX_TRY(picture.describe(last_picture_, sequence.width, sequence.height));
    for (int plane = 0; plane < 3; ++plane) {
        const int range_map = plane ? sequence.range_mapuv : sequence.range_mapy;
        if (range_map == kNoRangeMap) continue;
        if (range_mapped_.geometry() != picture.geometry()) range_mapped_ = PaddedPicture(picture.geometry());
        apply_range_mapping_vc1_u8(picture.plane(plane), range_mapped_.plane(plane), range_map);
        KVX_TRY(last_picture_.SetPlane(range_mapped_.plane(plane), plane));
    }

    if (first_time_ == kNoTime) first_time_ = 0;
    const auto next_time = [&] { return first_time_ + static_cast<double>(shown_count_) / stream_info_.frame_rate; };
    const double frame_rate =
        sequence.frame_rate > 0 && !sequence.rate_is_rough() ? sequence.frame_rate : stream_info_.frame_rate;
    if (frame_rate != stream_info_.frame_rate) {
        first_time_ = next_time();
        shown_count_ = 0;
    }
    stream_info_ = describe(sequence);
    stream_info_.frame_rate = frame_rate;
    shown_count_ += std::exchange(left_out_, 0);
    const double start = next_time();
    ++shown_count_;
    last_picture_.SetTimeStamps(start, next_time());
    last_picture_.aspect_width = sequence.aspect_width;
    last_picture_.aspect_height = sequence.aspect_height;
    last_picture_.frame_attribute = shown_->is_damaged;
    KVX_TRY(DeliverPicture(out));
    return shown_->is_damaged ? Status::kDamaged : Status::kOk;
}

}  // namespace kvx
