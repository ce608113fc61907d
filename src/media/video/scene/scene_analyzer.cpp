#include "media/video/scene/scene_analyzer.h"

#include <utility>

namespace kvx {
namespace {

constexpr int kMostBFrames = 50;

}  // namespace

Status SceneAnalyzerBase::Init(BaseCodecParams* params) {
    const SceneAnalyzerParams* record = SceneAnalyzerParams::DynamicCast(params);
    if (!record) return Status::kNullPointer;
    // A virtual call, so it also frees the frames of a derived class, which therefore have to be
    // created after this Init returns.
    Close();
    params_ = *record;
    if (params_.max_b_frames < 0 || params_.max_b_frames > kMostBFrames) params_.max_b_frames = kMostBFrames;
    return Status::kOk;
}

Status SceneAnalyzerBase::ProcessFrame(MediaData* in, MediaData* out) {
    const VideoData* input = VideoData::DynamicCast(in);
    VideoData* output = VideoData::DynamicCast(out);
    if (!input || !output) return Status::kNullPointer;
    output->ShareFrom(*input);
    output->frame_type = FrameTypeFromGop();
    Advance(output->frame_type);
    return Status::kOk;
}

Status SceneAnalyzerBase::Reset() {
    RestartGop();
    has_taken_picture_ = false;
    return Status::kOk;
}

// With a group of 12 and at most 2 B pictures, positions 0 to 12 give I P B B P B B P B B P P I.
// Position 11 is P because it ends the group.
FrameType SceneAnalyzerBase::FrameTypeFromGop() const {
    const bool periodic = params_.gop_length > 0;
    if ((periodic ? gop_position_ % params_.gop_length : gop_position_) == 0) return FrameType::kI;
    const bool ends_group = periodic && (gop_position_ + 1) % params_.gop_length == 0;
    return gop_position_ == 1 || ends_group || consecutive_b_ >= params_.max_b_frames ? FrameType::kP : FrameType::kB;
}

void SceneAnalyzerBase::RestartGop() {
    gop_position_ = 0;
    consecutive_b_ = 0;
}

void SceneAnalyzerBase::Advance(FrameType type) {
    ++gop_position_;
    consecutive_b_ = type == FrameType::kB ? consecutive_b_ + 1 : 0;
}

Status SceneAnalyzerP::Init(BaseCodecParams* params) {
    KVX_TRY(SceneAnalyzerBase::Init(params));
    current_ = std::make_unique<SceneAnalyzerFrame>();
    anchor_ = std::make_unique<SceneAnalyzerFrame>();
    return Status::kOk;
}

Status SceneAnalyzerP::ProcessFrame(MediaData* in, MediaData* out) {
    const VideoData* input = VideoData::DynamicCast(in);
    VideoData* output = VideoData::DynamicCast(out);
    if (!output) return Status::kNullPointer;
    if (!input) return Status::kNeedMoreInput;
    if (!current_) return Status::kNotInitialized;
    if (!SceneAnalyzerFrame::accepts(input->GetColorFormat())) return SceneAnalyzerBase::ProcessFrame(in, out);

    KVX_TRY(current_->Load(*input, params_.field_mode));
    if (has_taken_picture_) {
        TypeAfter(*anchor_, FrameTypeFromGop() == FrameType::kI ? FrameType::kI : FrameType::kP);
    } else {
        TypeFirstPicture();
    }
    Advance(current_->frame_type);
    current_->Export(*output);
    std::swap(current_, anchor_);
    return Status::kOk;
}

Status SceneAnalyzerP::Close() {
    current_.reset();
    anchor_.reset();
    history_.clear();
    return SceneAnalyzerBase::Close();
}

void SceneAnalyzerP::TypeFirstPicture() {
    current_->AnalyzeIntra();
    current_->frame_type = FrameType::kI;
    history_.push(current_->stats, true);
    has_taken_picture_ = true;
}

void SceneAnalyzerP::TypeAfter(const SceneAnalyzerFrame& reference, FrameType planned) {
    current_->AnalyzeInter(reference, history_);
    if (current_->scene_change) {
        // This picture's differences are to the old scene, so they aren't kept as a measure of the
        // new one.
        history_.clear();
    } else {
        history_.push(current_->stats, false);
    }
    current_->frame_type = current_->scene_change ? FrameType::kI : planned;
    if (current_->frame_type == FrameType::kI) RestartGop();
}

Status SceneAnalyzer::Init(BaseCodecParams* params) {
    KVX_TRY(SceneAnalyzerP::Init(params));
    pending_ = std::make_unique<SceneAnalyzerFrame>();
    return Status::kOk;
}

Status SceneAnalyzer::ProcessFrame(MediaData* in, MediaData* out) {
    const VideoData* input = VideoData::DynamicCast(in);
    VideoData* output = VideoData::DynamicCast(out);
    if (!output) return Status::kNullPointer;
    if (!pending_) return Status::kNotInitialized;
    if (!input) {
        Advance(FrameType::kNone);
        // The last picture is handed back once: a further null input finds the flag cleared, and
        // the next picture is typed as a first one.
        if (!std::exchange(has_taken_picture_, false)) return Status::kNeedMoreInput;
        HandBackPending(*output);
        return Status::kOk;
    }
    if (!SceneAnalyzerFrame::accepts(input->GetColorFormat())) return SceneAnalyzerBase::ProcessFrame(in, out);

    KVX_TRY(current_->Load(*input, params_.field_mode));
    const bool is_first = !has_taken_picture_;
    if (is_first) {
        TypeFirstPicture();
    } else if (pending_->frame_type == FrameType::kB) {
        TypeAfterB();
    } else {
        TypeAfter(*pending_, FrameTypeFromGop());
    }
    Advance(current_->frame_type);
    if (!is_first) HandBackPending(*output);
    std::swap(current_, pending_);
    return is_first ? Status::kNeedMoreInput : Status::kOk;
}

Status SceneAnalyzer::Close() {
    pending_.reset();
    return SceneAnalyzerP::Close();
}

void SceneAnalyzer::TypeAfterB() {
    // The results against the anchor are saved first, since TypeAfter overwrites them with those
    // against the pending B picture. Only the second measurement can enter the history.
    current_->AnalyzeInter(*anchor_, history_);
    const bool leaves_anchor = current_->scene_change;
    const int diff_to_anchor = current_->stats.best_diff();
    const SceneAnalyzerFrame::Structure structure_after_anchor = current_->structure;

    TypeAfter(*pending_, FrameTypeFromGop());
    // A tie keeps the B picture: 5 to the anchor against 3 to the pending picture makes it P, 3
    // against 3 doesn't.
    if (current_->scene_change || leaves_anchor || diff_to_anchor > current_->stats.best_diff()) {
        pending_->frame_type = FrameType::kP;
        consecutive_b_ = 0;
        // Planned again because the run of B pictures has ended: with at most 1 in a row, a
        // planned P can now become B. After a change of scene the position is 0, so the type stays
        // I.
        current_->frame_type = FrameTypeFromGop();
    } else {
        // The pending picture stays B, so the structure has to follow from the anchor and not from
        // it.
        current_->structure = structure_after_anchor;
    }
}

void SceneAnalyzer::HandBackPending(VideoData& output) {
    pending_->Export(output);
    if (pending_->frame_type != FrameType::kB) std::swap(pending_, anchor_);
}

}  // namespace kvx
