#include "media/vc1/encoder/vc1_video_encoder.h"

#include <string>
#include <utility>

#include "media/core/stream_records.h"
#include "media/vc1/encoder/header_writer.h"
#include "media/vc1/encoder/picture_encoder.h"
#include "media/vc1/encoder/sequence_check.h"

namespace kvx {
namespace {

using namespace vc1;

constexpr int kDefaultBitRate = 2'048'000;
/// Every coefficient in the longest escape, with emulation prevention.
constexpr int kMostBytesPerMacroblock = 384 * 6;
constexpr int kMostHeaderBytes = 128;
constexpr int kQuarter = 64;  ///< BFRACTION 1/4, in units of 1/256.

/// `step` is twice PQINDEX, plus the half step.
void set_step(PictureHeader& header, int step, QuantiserMode quantizer) {
    header.set_pqindex(step / 2, quantizer);
    header.halfqp = header.pqindex <= 8 && step % 2;
}

/// The step of another attempt at a picture that was too large or too small for the buffer, if there is one.
std::optional<int> next_step(int step, HrdVerdict verdict) {
    const int change = std::max(2, step / 4 & ~1);
    if (verdict == HrdVerdict::kTooLarge && step < 62) return std::min(step + change, 62);
    if (verdict == HrdVerdict::kTooSmall && step > 2) return std::max(step - change, 2);
    return std::nullopt;
}

}  // namespace

Status VC1VideoEncoder::Init(BaseCodecParams* params) {
    Close();
    ForgetRefusal();
    const auto* common = dynamic_cast<const VideoEncoderParams*>(params);
    if (!common) return Status::kNullPointer;
    KVX_TRY(VideoEncoder::Init(params));
    if (const auto* own = dynamic_cast<const VC1EncoderParams*>(params)) return configure(*own);
    VC1EncoderParams settings;
    settings.info = common->info;
    settings.profile = VC1EncoderParams::kAdvanced;
    settings.GOPLength = 12;
    settings.BFramesLength = 4;
    return configure(settings);
}

Status VC1VideoEncoder::configure(VC1EncoderParams settings) {
    const VideoStreamRecord& info = settings.info;
    sequence_ = {.profile = static_cast<Profile>(settings.profile / 4), .width = info.width, .height = info.height};
    if (settings.profile != VC1EncoderParams::kSimple && settings.profile != VC1EncoderParams::kMain &&
        settings.profile != VC1EncoderParams::kAdvanced)
        return Refuse(Status::kInvalidParams, "profile must be simple, main or advanced");
    if (!sequence_.has_legal_size() || info.width % 2 || info.height % 2)
        return Refuse(Status::kInvalidParams,
                      "Width and height must be even and between 2 and " + std::to_string(kLargestSize));
    if (settings.ConstQuantization != 0 && (settings.ConstQuantization < 2 || settings.ConstQuantization > 62))
        return Refuse(Status::kInvalidParams, "ConstQuantization must be 0 or between 2 and 62");
    if (!sequence_.advanced() && !settings.FastUVMC)
        return Refuse(Status::kOutOfRange, "FastUVMC must be set in the simple and main profiles");
    settings.InterlaceField &= sequence_.advanced();
    if (settings.RefField < 0 || settings.RefField > 2)
        return Refuse(Status::kInvalidParams, "RefField must be between 0 and 2");
    if (settings.DQuant < 0 || settings.QuantMode < 0 || settings.QuantMode > 7)
        return Refuse(Status::kInvalidParams, "DQuant must not be negative, and QuantMode must be between 0 and 7");

    settings.GOPLength = std::max(settings.GOPLength, 1);
    settings.BFramesLength = std::clamp(settings.BFramesLength, 0, settings.GOPLength - 1);

    sequence_.frame_rate = info.frame_rate > 0 ? info.frame_rate : VideoStreamRecord::kDefaultFrameRate;
    const double raw_rate = 12.0 * info.width * info.height * sequence_.frame_rate;
    sequence_.bit_rate =
        static_cast<int>(std::min<double>(info.bit_rate > 0 ? info.bit_rate : kDefaultBitRate, raw_rate));
    if (sequence_.bit_rate < 8 * sequence_.frame_rate)
        return Refuse(Status::kBufferTooSmall, "BitRate must give each picture at least 8 bits");
    if (sequence_.advanced() && info.aspect_width > 0 && info.aspect_height > 0) {
        sequence_.aspect_width = info.aspect_width;
        sequence_.aspect_height = info.aspect_height;
    }
    sequence_.level = choose_vc1_level(sequence_);
    sequence_.loopfilter = settings.Deblocking;
    sequence_.fastuvmc = settings.FastUVMC;
    sequence_.interlace = settings.InterlaceField;
    sequence_.vstransform = settings.VSTtransform;
    SequenceSettings limited{settings.DQuant, settings.QuantType, settings.BFramesLength};
    KVX_TRY(check_sequence(sequence_, limited, check_text_));
    settings.Deblocking = sequence_.loopfilter;
    settings.DQuant = sequence_.dquant = limited.dquant;
    if (settings.DQuant != 1) settings.QuantMode = 0;
    settings.QuantType = limited.quantizer;
    sequence_.quantizer = static_cast<QuantiserMode>(limited.quantizer);
    settings.BFramesLength = sequence_.maxbframes = limited.maxbframes;
    settings_ = settings;
    scene_analyzer_.reset();
    if (settings.SceneAnalyzer) {
        SceneAnalyzerParams analysis;
        analysis.gop_length = settings.GOPLength;
        analysis.max_b_frames = settings.BFramesLength;
        analysis.field_mode = settings.InterlaceField ? FieldMode::kTopFieldFirst : FieldMode::kProgressive;
        KVX_TRY(scene_analyzer_.emplace().Init(&analysis));
    }
    rate_control_.emplace(sequence_, settings.GOPLength, settings.BFramesLength);
    player_.reset();
    if (!settings.ConstQuantization)
        player_ = VideoBuffer::of_player(static_cast<int64_t>(sequence_.bit_rate / sequence_.frame_rate),
                                         sequence_.frame_rate);
    hrd_.reset();
    if (settings.HRDBufferSize > 0) {
        const Status status = hrd_.emplace().init(settings.profile, sequence_.level, settings.HRDBufferSize,
                                                  settings.HRDInitFullness, sequence_.bit_rate, sequence_.frame_rate);
        if (failed(status)) {
            rate_control_.reset();
            return Refuse(status, buffer_refusal(settings));
        }
        settings_.HRDBufferSize = hrd_->buffer_size();
    }
    return Status::kOk;
}

std::string VC1VideoEncoder::buffer_refusal(const VC1EncoderParams& settings) const {
    const int two_pictures = 2 * static_cast<int>(sequence_.bit_rate / sequence_.frame_rate);
    const int largest = HRDModel::largest_buffer(settings.profile, sequence_.level);
    const std::string needed = "two pictures at the bit rate, " + std::to_string(two_pictures) + " bits";
    if (settings.HRDBufferSize <= largest)
        return "HRDBufferSize must hold " + needed + ", not " + std::to_string(settings.HRDBufferSize);
    return "HRDBufferSize " + std::to_string(settings.HRDBufferSize) + " is above the largest buffer of level " +
           std::to_string(sequence_.level) + ", " + std::to_string(largest) +
           " bits, which is taken and doesn't hold " + needed + ": a lower bit rate would help";
}

Status VC1VideoEncoder::Close() {
    Reset();
    rate_control_.reset();
    has_written_header_ = false;
    spare_pictures_.clear();
    pool_ = vc1::FramePool(vc1::FrameUse::kSearched);
    return VideoEncoder::Close();
}

Status VC1VideoEncoder::Reset() {
    if (!rate_control_) return Status::kNotInitialized;
    rate_control_.emplace(sequence_, settings_.GOPLength, settings_.BFramesLength);
    if (hrd_) hrd_->reset();
    if (scene_analyzer_) scene_analyzer_->Reset();
    models_ = CostModels();
    accepted_count_ = 0;
    coded_count_ = intra_index_ = 0;
    intra_reserve_ = {};
    intra_at_coarsest_step_ = false;
    waiting_.clear();
    scheduled_.clear();
    coded_.clear();
    reconstruction_.reset();
    anchors_[0] = anchors_[1] = source_anchors_[0] = source_anchors_[1] = {};
    source_frame_.reset();
    return Status::kOk;
}

Status VC1VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (!rate_control_) return Status::kNotInitialized;
    if (!params) return Status::kNullPointer;
    if (auto* own = dynamic_cast<VC1EncoderParams*>(params)) {
        *own = settings_;
        own->NumberOfFrames = accepted_count_;
    }
    if (auto* common = dynamic_cast<VideoEncoderParams*>(params)) {
        common->info = describe(sequence_);
        common->encoded_frame_count = accepted_count_;
        common->quality_measure = -1;
    }
    params->profile = sequence_.advanced() ? VC1EncoderParams::kAdvanced : VC1EncoderParams::kMain;
    params->level = sequence_.level;
    params->suggested_output_size =
        kMostHeaderBytes + kMostBytesPerMacroblock * sequence_.mb_width() * sequence_.mb_height(false);
    return Status::kOk;
}

Status VC1VideoEncoder::ProcessFrame(MediaData* in, MediaData* out) {
    if (!rate_control_) return Status::kNotInitialized;
    if (!out) return Status::kNullPointer;
    auto* input = dynamic_cast<VideoData*>(in);
    KVX_TRY(take(input));
    // The B pictures that wait at the end need a later anchor.
    if (!input && !waiting_.empty()) schedule_as_anchor(PictureType::kI);
    if (scheduled_.empty()) return input ? Status::kNeedMoreInput : Status::kEndOfStream;

    Source& source = scheduled_.front();
    if (coded_.empty()) {
        if (const Status status = encode(source); failed(status)) {
            coded_.clear();
            return status;
        }
    }
    KVX_TRY(out->Append(coded_));
    has_written_header_ = true;
    coded_.clear();
    out->SetTimeStamps(source.time, kNoTime);
    out->frame_type = source.type == PictureType::kI   ? FrameType::kI
                      : source.type == PictureType::kP ? FrameType::kP
                                                       : FrameType::kB;
    spare_pictures_.put_back(std::move(source.picture));
    scheduled_.pop_front();
    return Status::kOk;
}

Status VC1VideoEncoder::load(VideoData& input, PaddedPicture& picture) {
    if (input.GetColorFormat() == ColorFormat::kYuv420 && input.Planes().front().sample_size == 1) {
        picture.copy_from(input);
    } else {
        VideoData view;
        KVX_TRY(picture.describe(view, sequence_.width, sequence_.height));
        KVX_TRY(converter_.ProcessFrame(&input, &view));
        picture.extend_borders(sequence_.width, sequence_.height);
    }
    // The lines below a field repeat its own last line.
    for (int plane = 0; sequence_.interlace && plane < 3; ++plane) {
        const Plane<uint8_t> samples = picture.plane(plane);
        const int height = plane ? (sequence_.height + 1) / 2 : sequence_.height;
        for (int y = height; height >= 2 && y < samples.height; ++y)
            std::copy_n(samples.row(height - 2 + ((y - height) & 1)), samples.width, samples.row(y));
    }
    return Status::kOk;
}

Status VC1VideoEncoder::take(VideoData* input) {
    if (!scene_analyzer_) return input ? admit(*input) : Status::kOk;
    // The analyser hands a picture back one call late, as it may turn a planned B picture into a P picture.
    for (Status status = Status::kOk; status == Status::kOk;) {
        VideoData typed;
        status = scene_analyzer_->ProcessFrame(input, &typed);
        if (status == Status::kOk) KVX_TRY(admit(typed));
        if (status != Status::kOk && status != Status::kNeedMoreInput) return status;
        if (input) {
            input->SetDataSize(0);
            break;
        }
    }
    return Status::kOk;
}

Status VC1VideoEncoder::admit(VideoData& input) {
    if (input.Width() != sequence_.width || input.Height() != sequence_.height) return Status::kInvalidParams;
    PaddedPicture picture = spare_pictures_.take([&] {
        return PaddedPicture({16 * sequence_.mb_width(),
                              sequence_.interlace ? 32 * sequence_.mb_height(true) : 16 * sequence_.mb_height(false)});
    });
    KVX_TRY(load(input, picture));
    const bool fields = sequence_.interlace &&
                        (input.frame_type == FrameType::kNone || input.picture_structure != PictureStructure::kFrame);
    waiting_.push_back({std::move(picture), PictureType::kB, input.StartTime(), fields, accepted_count_});
    input.SetDataSize(0);

    // The input's own frame type is followed where the order of pictures allows it.
    const int position = accepted_count_ % settings_.GOPLength;
    FrameType type = input.frame_type;
    if (type == FrameType::kNone)
        type = position == 0                                   ? FrameType::kI
               : position % (settings_.BFramesLength + 1) == 0 ? FrameType::kP
                                                               : FrameType::kB;
    if (accepted_count_++ == 0 || type == FrameType::kI) {
        schedule_as_anchor(PictureType::kI, true);
    } else if (type != FrameType::kB || std::ssize(waiting_) > settings_.BFramesLength) {
        schedule_as_anchor(PictureType::kP);
    }
    return Status::kOk;
}

/// The latest picture comes first, then the B pictures that waited for it.
void VC1VideoEncoder::schedule_as_anchor(PictureType type, bool seek_point) {
    waiting_.back().type = type;
    waiting_.back().seek_point = seek_point;
    std::rotate(waiting_.begin(), waiting_.end() - 1, waiting_.end());
    std::ranges::move(waiting_, std::back_inserter(scheduled_));
    waiting_.clear();
}

PictureHeader VC1VideoEncoder::make_header(PictureType type) {
    PictureHeader header;
    header.type = type;
    header.mvmode = type == PictureType::kP && settings_.MixedMV ? VectorMode::kMixed : VectorMode::kHalfSampleBilinear;
    header.bfraction = 128;
    if (!sequence_.advanced()) rounding_ = header.is_intra() ? 1 : rounding_ ^ (type == PictureType::kP);
    header.rndctrl = sequence_.advanced() ? 0 : rounding_;
    set_step(header, settings_.ConstQuantization ? settings_.ConstQuantization : rate_control_->choose_step(type),
             sequence_.quantizer);
    header.ttmbf = !sequence_.vstransform;
    set_quantiser_profile(header);
    return header;
}

void VC1VideoEncoder::set_quantiser_profile(PictureHeader& header) const {
    constexpr QuantiserProfile kProfiles[] = {QuantiserProfile::kNone,    QuantiserProfile::kEachMacroblock,
                                              QuantiserProfile::kBilevel, QuantiserProfile::kEdges,
                                              QuantiserProfile::kEdges,   QuantiserProfile::kEdges,
                                              QuantiserProfile::kEdges,   QuantiserProfile::kEdges};
    constexpr int kEdges[] = {0, 0, 0, kAllEdges, kLeftEdge, kTopEdge, kRightEdge, kBottomEdge};
    header.dqprofile = QuantiserProfile::kNone;
    header.dq_edges = 0;
    if (sequence_.dquant == 2 && (sequence_.advanced() || !header.is_intra())) {
        header.dqprofile = QuantiserProfile::kEdges;
        header.dq_edges = kAllEdges;
    } else if (!header.is_intra()) {
        header.dqprofile = kProfiles[settings_.QuantMode];
        header.dq_edges = kEdges[settings_.QuantMode];
    }
    if (header.dqprofile != QuantiserProfile::kNone) header.altpquant = std::min(header.pquant + 2, 31);
}

void VC1VideoEncoder::keep_source_frame(const Source& source) {
    source_frame_ = pool_.take(sequence_);
    source_frame_->interlaced = source.fields;
    for (int plane = 0; plane < 3; ++plane) {
        const Plane<const uint8_t> from = source.picture.plane(plane);
        const Plane<uint8_t> to = source_frame_->picture.plane(plane);
        for (int y = 0; y < std::min(from.height, to.height); ++y) std::copy_n(from.row(y), to.width, to.row(y));
    }
    if (!source.fields)
        source_frame_->picture.extend_borders(sequence_.reference_width(), sequence_.reference_height());
    source_frame_->set_final_lines(Frame::kAllLines);
}

Status VC1VideoEncoder::code_again(const Source& source, PictureHeader& header, const CoarsePicture& coarse,
                                   InterCoding inter) {
    set_quantiser_profile(header);
    KVX_TRY(check_picture(sequence_, header, check_text_));
    coded_.clear();
    code_frame(source, header, coarse, inter);
    return Status::kOk;
}

Status VC1VideoEncoder::code_to_fit(const Source& source, PictureHeader& header, const CoarsePicture& coarse) {
    // The models learn from the attempt that is kept.
    std::optional<CostModels> untrained;
    if (hrd_ && settings_.FrameRecoding && settings_.UpdateFeedback) untrained = models_;
    for (int attempt = 1;; ++attempt) {
        coded_.clear();
        if (attempt > 1 && untrained) models_ = *untrained;
        source.fields ? code_fields(source, header, coarse) : code_frame(source, header, coarse);
        if (!hrd_) break;
        const HrdVerdict verdict = hrd_verdict(hrd_->check_picture(picture_bytes()));
        const std::optional<int> step = next_step(2 * header.pqindex + header.halfqp, verdict);
        if (!settings_.FrameRecoding || attempt == kMostAttempts || !step) break;
        set_step(header, *step, sequence_.quantizer);
        set_quantiser_profile(header);
        KVX_TRY(check_picture(sequence_, header, check_text_));
    }
    // Below the rate of the coarsest step, where the latest I picture took it, a P or B picture that the player's
    // buffer can't hold by its time is coded again at the coarsest step at once, which rate control would reach only
    // over several pictures: those after the first I picture of noise took what the I picture of the third group
    // needed, and it waited. Above that rate rate control steers by itself, and a picture at a finer step is kept.
    if (!outgrows_room(source, header)) return Status::kOk;
    set_step(header, 2 * kCoarsestStep, sequence_.quantizer);
    return code_again(source, header, coarse, InterCoding::kSearched);
}

void VC1VideoEncoder::account_for(const Source& source, const PictureHeader& header, bool repeats) {
    if (hrd_) hrd_->commit_picture(picture_bytes());
    if (!player_) return;
    player_->remove(8 * picture_bytes());
    if (header.type == PictureType::kI) {
        intra_reserve_.intra_coded(8 * picture_bytes());
        intra_index_ = source.index;
        intra_at_coarsest_step_ = header.pqindex == kCoarsestStep;
    } else if (repeats) {
        intra_reserve_.repeat_coded(8 * picture_bytes());
    }
}

void VC1VideoEncoder::keep_anchor(const Source& source, CoarsePicture coarse) {
    if (!source.fields)
        reconstruction_->picture.extend_borders(sequence_.reference_width(), sequence_.reference_height());
    anchors_[0] = std::exchange(anchors_[1], {.frame = reconstruction_, .has_motion = true});
    if (source_frame_) {
        // Whatever searches the sources finds the vectors that direct prediction takes there too.
        const PictureHeader whole_frame;
        for (int index = 0; index < 2 * sequence_.mb_width() * sequence_.mb_height(true); ++index)
            source_frame_->colocated(whole_frame, index) = reconstruction_->colocated(whole_frame, index);
    }
    source_anchors_[0] = std::exchange(source_anchors_[1], {.frame = source_frame_, .has_motion = true});
    coarse_anchors_[0] = std::exchange(coarse_anchors_[1], std::move(coarse));
}

Status VC1VideoEncoder::encode(Source& source) {
    PictureHeader header = make_header(source.type);
    KVX_TRY(check_picture(sequence_, header, check_text_));
    CoarsePicture coarse(source.picture.plane(0));
    if (settings_.OriginalPredictedFrame) keep_source_frame(source);
    KVX_TRY(code_to_fit(source, header, coarse));
    // Rate control learns what the content cost; the buffers lose what was sent.
    const PictureType coded_type = source.type;
    const size_t coded_bytes = coded_.size();
    const bool repeats = is_better_repeated(source, header);
    if (repeats) {
        if (header.is_intra()) source.type = header.type = PictureType::kP;
        header.mvmode = VectorMode::kHalfSampleBilinear;
        KVX_TRY(code_again(source, header, coarse, InterCoding::kRepeat));
    } else if (is_better_nearly_repeated(source, header)) {
        // The I picture of the next group would wait for the residual of noise at the coarsest step.
        header.mvmode = VectorMode::kHalfSampleBilinear;
        KVX_TRY(code_again(source, header, coarse, InterCoding::kNearlyRepeat));
    } else if (is_better_dc_only(source, header)) {
        // Groups of content whose I picture costs more than the group's share came out up to twice the rate.
        coded_.clear();
        code_frame(source, header, coarse, InterCoding::kDcTermsOnly);
    }
    account_for(source, header, repeats);
    ++coded_count_;
    rate_control_->commit(coded_type, 2 * header.pqindex + header.halfqp, coded_bytes);
    if (header.is_anchor()) keep_anchor(source, std::move(coarse));
    return Status::kOk;
}

bool VC1VideoEncoder::outgrows_room(const Source& source, const PictureHeader& header) const {
    if (!player_ || !intra_at_coarsest_step_ || source.fields || header.is_intra() || header.pqindex == kCoarsestStep)
        return false;
    return 8 * picture_bytes() > intra_reserve_.room(*player_, pictures_to_intra());
}

bool VC1VideoEncoder::is_better_nearly_repeated(const Source& source, const PictureHeader& header) const {
    if (!player_ || source.fields || header.type != PictureType::kP || anchors_[0].frame) return false;
    if (header.pqindex != kCoarsestStep) return false;
    return 8 * picture_bytes() > intra_reserve_.room(*player_, pictures_to_intra());
}

bool VC1VideoEncoder::is_better_dc_only(const Source& source, const PictureHeader& header) const {
    if (!player_ || source.fields || header.type != PictureType::kI || header.pqindex != kCoarsestStep) return false;
    return intra_reserve_.outruns(*player_, 8 * picture_bytes(), settings_.GOPLength);
}

bool VC1VideoEncoder::is_better_repeated(const Source& source, const PictureHeader& header) const {
    // Decoders that guess the order of an elementary stream's pictures from its first ones take a repeat that comes
    // next after the first picture for one that is shown at once: the first repeat follows two coded anchors.
    if (!player_ || source.fields || header.type == PictureType::kBi || !anchors_[0].frame) return false;
    // The simple and main profiles reset the rounding of half samples at an intra picture.
    if (header.type == PictureType::kI && (source.seek_point || !sequence_.advanced())) return false;
    // Rate control steers pictures that only a coarser step would bring into the buffer.
    if (header.pqindex != kCoarsestStep) return false;
    const int64_t room =
        header.type == PictureType::kI ? player_->player_room() : intra_reserve_.room(*player_, pictures_to_intra());
    return 8 * picture_bytes() > room;
}

int64_t VC1VideoEncoder::pictures_to_intra() const {
    // An I picture is coded ahead of the B pictures shown before it, which the last anchor of a group leaves: the
    // first group is coded that many pictures short.
    const int64_t trailing_b = (settings_.GOPLength - 1) % (settings_.BFramesLength + 1);
    return intra_index_ + settings_.GOPLength - trailing_b - coded_count_;
}

EstimatorSettings VC1VideoEncoder::estimation() {
    const bool trained = settings_.UseFeedback && settings_.UpdateFeedback;
    if (trained) models_.prepare(settings_.UseFastFeedback ? PresetFamily::kFast : PresetFamily::kFull);
    return {.speed = std::clamp(settings_.MESearchSpeed, 0, 100),
            .use_feedback = settings_.UseFeedback,
            .fast_feedback = settings_.UseFastFeedback,
            .four_vectors = settings_.MixedMV,
            .models = trained ? &models_ : nullptr,
            .select_tables = settings_.SelectVLCTables,
            .trellis = settings_.UseTreillisQuantization,
            .transform_decision = sequence_.vstransform};
}

PictureReferences VC1VideoEncoder::search_references(const PictureReferences& references, int forward) const {
    if (!settings_.OriginalPredictedFrame) return references;
    return {source_anchors_[forward], source_anchors_[1], {.frame = source_frame_, .has_motion = true}};
}

/// P and B frames are estimated before their header is written, since the estimator may choose its MVMODE and
/// code tables.
void VC1VideoEncoder::code_frame(const Source& source, PictureHeader header, const CoarsePicture& coarse,
                                 InterCoding inter) {
    const bool repeats = inter == InterCoding::kRepeat || inter == InterCoding::kNearlyRepeat;
    const int forward = header.is_anchor() ? 1 : 0;
    const PictureReferences references{anchors_[forward], anchors_[1]};
    const PictureReferences searched = search_references(references, forward);
    const MotionSearch::Pictures pictures{
        source.picture.plane(0), coarse, searched, {&coarse_anchors_[forward], &coarse_anchors_[1]}};
    const std::array<Plane<const uint8_t>, 3> planes{source.picture.plane(0), source.picture.plane(1),
                                                     source.picture.plane(2)};
    const EstimatorSettings settings = estimation();

    if (settings_.ChangeInterpPixelType && header.type == PictureType::kP && header.mvmode != VectorMode::kMixed &&
        !repeats)
        header.mvmode = MotionSearch::choose_vector_mode(sequence_, header, pictures, planes, settings);
    MotionCompensation motion(sequence_, header, searched);
    std::optional<MotionSearch> search;
    if (!header.is_intra() && !repeats) {
        search.emplace(sequence_, header, motion, pictures, planes, settings);
        search->estimate();
        if (settings_.SelectVLCTables) {
            const auto [cbptab, mvtab, transacfrm] = search->chosen_tables();
            header.cbptab = cbptab;
            header.mvtab = mvtab;
            header.transacfrm = header.transacfrm2 = transacfrm;
        }
    }

    // Direct prediction from a later anchor that moves interpolates along its vectors, and sends them where their
    // chroma needs it: a repeat copies the earlier anchor, whose BMVTYPE is the shorter where it lies nearer.
    const bool copies_forward = repeats && header.type == PictureType::kB &&
                                has_moving_macroblocks(anchors_[1], sequence_.mb_width() * sequence_.mb_height(false));
    if (copies_forward) header.bfraction = kQuarter;
    reconstruction_ = pool_.take(sequence_);
    reconstruction_->interlaced = false;
    // The header codes the flags of the macroblocks, which are written first.
    macroblocks_.clear();
    PictureEncoder coder(sequence_, header, planes, references, pictures, *reconstruction_, macroblocks_, settings,
                         search ? &*search : nullptr);
    if (inter == InterCoding::kNearlyRepeat)
        coder.encode_nearly_repeat();
    else if (inter == InterCoding::kDcTermsOnly)
        coder.encode_dc_terms_only();
    else
        repeats ? coder.encode_repeat(copies_forward) : coder.encode();
    bits_.clear();
    write_picture_header(sequence_, header, bits_, &coder.bitplanes());
    coder.bitplanes().append_macroblocks(macroblocks_, bits_);
    if (settings.models && header.type == PictureType::kP && !repeats)
        search->update_models(
            models_, coder.coded(),
            {reconstruction_->picture.plane(0), reconstruction_->picture.plane(1), reconstruction_->picture.plane(2)});
    if (!has_written_header_) append_stream_header(sequence_, settings_.encoded_frame_count, coded_);
    stream_header_bytes_ = coded_.size();
    append_frame(sequence_, header.is_intra(), source.time, bits_, coded_);
}

/// Each picture is a pair of fields of its own type (SMPTE 421M 9.1.1). The second field of a P picture may refer to
/// the first.
void VC1VideoEncoder::code_fields(const Source& source, const PictureHeader& header, const CoarsePicture& coarse) {
    PictureHeader first = header;
    first.fcm = FrameCoding::kFields;
    first.fptype = source.type == PictureType::kB ? 4 : source.type == PictureType::kP ? 3 : 0;
    PictureHeader second = first;
    second.second_field = true;
    for (PictureHeader* field : {&first, &second}) {
        field->numref = field->type == PictureType::kB || settings_.RefField == 2;
        field->reffield = settings_.RefField == 1;
        field->mvmode = VectorMode::kHalfSampleBilinear;  // Fields have one vector a macroblock.
    }

    const int forward = first.is_anchor() ? 1 : 0;
    reconstruction_ = pool_.take(sequence_);
    reconstruction_->interlaced = true;
    const PictureReferences references{anchors_[forward], anchors_[1], {.frame = reconstruction_, .has_motion = true}};
    const PictureReferences searched = search_references(references, forward);
    const MotionSearch::Pictures pictures{
        source.picture.plane(0), coarse, searched, {&coarse_anchors_[forward], &coarse_anchors_[1]}};
    if (!has_written_header_) append_stream_header(sequence_, settings_.encoded_frame_count, coded_);
    stream_header_bytes_ = coded_.size();
    for (const PictureHeader* field : {&first, &second}) {
        const int parity = field->parity();
        const std::array<Plane<const uint8_t>, 3> planes{source.picture.plane(0).field(parity),
                                                         source.picture.plane(1).field(parity),
                                                         source.picture.plane(2).field(parity)};
        bits_.clear();
        write_picture_header(sequence_, *field, bits_);
        PictureEncoder(sequence_, *field, planes, references, pictures, *reconstruction_, bits_, estimation()).encode();
        field->second_field ? append_field(bits_, coded_)
                            : append_frame(sequence_, field->is_intra(), source.time, bits_, coded_);
    }
}

}  // namespace kvx
