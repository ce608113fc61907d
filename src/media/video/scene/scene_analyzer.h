// Stages in front of an encoder that give each picture its frame type, and tell whether to code it as two fields. A
// change of scene forces an I picture and starts a new group. The output is a view that is valid until the next call.
#pragma once

#include <memory>

#include "media/core/codec.h"
#include "media/video/scene/analyzer_frame.h"

namespace kvx {

struct SceneAnalyzerParams : BaseCodecParams {
    KVX_CLASS_IDENTITY(SceneAnalyzerParams, BaseCodecParams);

    int gop_length = 0;    ///< Unless it is positive, there are no periodic I pictures.
    int max_b_frames = 0;  ///< In a row. Anything but 0 to 50 counts as 50.
    FieldMode field_mode = FieldMode::kProgressive;
};

/// Looks at no picture: the type follows from the position in the group. The two classes below do the same for the
/// colour formats that they can't analyse.
class SceneAnalyzerBase : public BaseCodec {
public:
    Status Init(BaseCodecParams* params) override;
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams*) override { return Status::kNotImplemented; }
    Status Close() override { return Reset(); }
    Status Reset() override;

protected:
    FrameType FrameTypeFromGop() const;
    void RestartGop();
    /// Moves on behind a picture of this type.
    void Advance(FrameType type);

    SceneAnalyzerParams params_;
    int gop_position_ = 0;
    int consecutive_b_ = 0;
    bool has_taken_picture_ = false;
};

/// I and P pictures, without delay.
class SceneAnalyzerP : public SceneAnalyzerBase {
public:
    Status Init(BaseCodecParams* params) override;
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status Close() override;

protected:
    /// These analyse `current_` and give it its type. The first is for a picture without a reference.
    void TypeFirstPicture();
    void TypeAfter(const SceneAnalyzerFrame& reference, FrameType planned);

    std::unique_ptr<SceneAnalyzerFrame> current_;  ///< Takes the input.
    std::unique_ptr<SceneAnalyzerFrame> anchor_;   ///< The latest I or P picture that has been handed back.
    SceneHistory history_;
};

/// B pictures too. Each picture comes back one call late, since a planned B picture becomes a P picture if it predicts
/// the next one better than the anchor does. A null input asks for the last.
class SceneAnalyzer final : public SceneAnalyzerP {
public:
    Status Init(BaseCodecParams* params) override;
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status Close() override;

private:
    void TypeAfterB();
    void HandBackPending(VideoData& output);

    std::unique_ptr<SceneAnalyzerFrame> pending_;  ///< The latest input.
};

}  // namespace kvx
