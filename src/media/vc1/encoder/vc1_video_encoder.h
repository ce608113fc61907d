// The VC-1 encoder (SMPTE 421M): I, P and B pictures as progressive frames or as pairs of fields, with start codes
// in the advanced profile and as an RCV file in the others.
#pragma once

#include <deque>

#include "media/core/codec.h"
#include "media/vc1/encoder/hrd_model.h"
#include "media/vc1/encoder/motion_search.h"
#include "media/vc1/encoder/rate_control.h"
#include "media/video/processing/video_processing.h"
#include "media/video/scene/scene_analyzer.h"
#include "media/video/video_buffer.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/memory/spares.h"

namespace kvx {

struct VC1EncoderParams : VideoEncoderParams {
    KVX_CLASS_IDENTITY(VC1EncoderParams, VideoEncoderParams);

    /// For `profile`.
    static constexpr int kSimple = 0, kMain = 4, kAdvanced = 12;

    int GOPLength = 0;      ///< 0 counts as 1.
    int BFramesLength = 0;  ///< Between anchors.
    bool Deblocking = false;
    int ConstQuantization = 0;  ///< Unless 0: twice the quantiser, plus a half step; 2 to 62.
    bool FastUVMC = true;
    int QuantType = 3;     ///< QUANTIZER.
    bool MixedMV = false;  ///< P frames may give each luma block its own vector.
    /// Advanced profile only: pictures are pairs of fields, the top one first. A picture with a frame type of its own
    /// is a frame unless its picture structure says fields.
    bool InterlaceField = false;
    /// Of P fields: 0 the nearer field of the other parity, 1 the field of the same parity, 2 either.
    int RefField = 0;
    int HRDBufferSize = 0;       ///< In bits. Unless 0, the pictures are checked against a leaky bucket of this size.
    int HRDInitFullness = 0;     ///< In bits; 0 is a full buffer.
    bool FrameRecoding = false;  ///< A picture that the bucket can't take is coded again, with another quantiser.
    bool VSTtransform = false;   ///< Inter blocks may be split into halves or quarters (VSTRANSFORM).
    int DQuant = 0;              ///< DQUANT: 1 lets `QuantMode` choose, 2 gives the edge macroblocks their own.
    /// With `DQuant` 1, of P and B pictures: 0 one quantiser, 1 each macroblock its own, 2 each macroblock one of two,
    /// 3 the four edges their own, 4 to 7 the left, top, right or bottom edge.
    int QuantMode = 0;

    // For the motion estimator.
    int NumberOfFrames = 0;
    int MESearchSpeed = 66;               ///< 0 to 100: an exhaustive search, one over reduced pictures, or a fast one.
    bool OriginalPredictedFrame = false;  ///< The motion search looks into the sources of the references.
    bool SceneAnalyzer = false;           ///< Picture types follow the scenes: a cut starts a group with an I picture.
    bool UseFeedback = true;              ///< Candidates are priced by what coding them costs, through cost models.
    bool UpdateFeedback = false;          ///< The models learn from each coded P picture, for the pictures after it.
    bool UseFastFeedback = false;         ///< The models price differences, not coding costs.
    bool SelectVLCTables = false;         ///< CBPTAB, MVTAB and TRANSACFRM are those that code the picture best.
    bool ChangeInterpPixelType = false;   ///< P frames without mixed vectors may take quarter-sample bicubic MVMODE.
    bool UseTreillisQuantization =
        false;  ///< With a uniform quantiser the estimator prices levels chosen by a trellis.

    /// One "Key: value" a line; lines with a '#' are comments. `kOpenFailed` where the file can't be read,
    /// `kInvalidParams` for a profile other than "Simple", "Main" or "Advanced", with what came before it kept.
    Status ReadParamFile(const char* path) override;
};

/// Plain `VideoEncoderParams` give the advanced profile, in groups of 12 pictures with up to 4 B pictures in a row.
class VC1VideoEncoder final : public VideoEncoder {
public:
    Status Init(BaseCodecParams* params) override;
    /// Appends at most one picture to `out`. After `kBufferTooSmall` the next call offers that picture again.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// The stream's header is not written again.
    Status Reset() override;
    Status SetParams(BaseCodecParams* params) override { return Init(params); }

    /// With `FrameRecoding`, how many times at most a picture is coded.
    static constexpr int kMostAttempts = 3;

    /// The last warning or error of the checks of the settings.
    const std::string& CheckText() const { return check_text_; }

    /// What a decoder shows for the picture that was coded last, if there is one.
    const PaddedPicture* Reconstruction() const { return reconstruction_ ? &reconstruction_->picture : nullptr; }

private:
    /// Why the leaky bucket of `settings` can't be set up at the sequence's rates and level.
    std::string buffer_refusal(const VC1EncoderParams& settings) const;
    struct Source {
        PaddedPicture picture;
        vc1::PictureType type;
        double time;
        bool fields = false;  ///< Coded as a pair of fields.
        int64_t index = 0;    ///< In display order.
        /// An I picture that starts a group, which players seek to; the one that closes the stream is none.
        bool seek_point = false;
    };

    Status configure(VC1EncoderParams settings);
    Status load(VideoData& input, PaddedPicture& picture);
    Status admit(VideoData& input);
    void schedule_as_anchor(vc1::PictureType type, bool seek_point = false);
    vc1::PictureHeader make_header(vc1::PictureType type);
    /// DQUANT's choice for the picture, and ALTPQUANT.
    void set_quantiser_profile(vc1::PictureHeader& header) const;
    /// May turn an I picture that is no seek point into a P picture that repeats the one before.
    Status encode(Source& source);
    /// Whether a picture that came to `picture_bytes()` is better sent as a repeat: where it is larger than a
    /// player's buffer at the rate holds, with room for the next group's I picture, and it has references to repeat.
    bool is_better_repeated(const Source& source, const vc1::PictureHeader& header) const;
    /// Whether a P or B picture of frames that came to `picture_bytes()` at a step finer than the coarsest, after an I
    /// picture at the coarsest, is larger than what a player's buffer lets it take.
    bool outgrows_room(const Source& source, const vc1::PictureHeader& header) const;
    /// Whether a progressive P picture at the coarsest step that can't be a repeat, the first after the stream's first
    /// picture, is still larger than what a player's buffer lets it take.
    bool is_better_nearly_repeated(const Source& source, const vc1::PictureHeader& header) const;
    /// Of the pictures still to be coded, how many come before the next group's I picture, this one among them.
    int64_t pictures_to_intra() const;
    /// Whether a progressive I picture at the coarsest step is larger than what a player's buffer lets it take and
    /// the repeats up to the next I picture leave it.
    bool is_better_dc_only(const Source& source, const vc1::PictureHeader& header) const;
    /// How the macroblocks of a progressive picture are coded.
    enum class InterCoding {
        kSearched,
        kRepeat,        ///< P or B: all skipped
        kNearlyRepeat,  ///< P: all skipped but one that codes its residual
        kDcTermsOnly,   ///< I: the blocks keep their DC terms alone
    };
    /// Into `coded_`, behind the stream's headers where they are due.
    void code_frame(const Source& source, vc1::PictureHeader header, const vc1::CoarsePicture& coarse,
                    InterCoding inter = InterCoding::kSearched);
    void code_fields(const Source& source, const vc1::PictureHeader& header, const vc1::CoarsePicture& coarse);
    /// With `OriginalPredictedFrame`: the source as the motion search of later pictures sees it.
    void keep_source_frame(const Source& source);
    /// Codes the picture as `header` says, again within what the leaky bucket takes where frame recoding allows it,
    /// and once more at the coarsest step where it `outgrows_room`.
    Status code_to_fit(const Source& source, vc1::PictureHeader& header, const vc1::CoarsePicture& coarse);
    /// Codes the frame anew, `inter`, after `header` took another step or vector mode.
    Status code_again(const Source& source, vc1::PictureHeader& header, const vc1::CoarsePicture& coarse,
                      InterCoding inter);
    /// The leaky bucket and the player's buffer take the picture that was sent, `repeats` where it shows the one
    /// before again.
    void account_for(const Source& source, const vc1::PictureHeader& header, bool repeats);
    /// The reconstruction of an I or P picture, its source and its coarse picture become the newer anchor.
    void keep_anchor(const Source& source, vc1::CoarsePicture coarse);
    /// What the settings ask of the motion estimator.
    vc1::EstimatorSettings estimation();
    /// Takes a picture with the scene analyser's type, or gives it to the analyser to type; with a null `input`
    /// drains the analyser.
    Status take(VideoData* input);
    /// Where the motion search looks: the references, or with `OriginalPredictedFrame` their sources.
    vc1::PictureReferences search_references(const vc1::PictureReferences& references, int forward) const;

    VC1EncoderParams settings_;
    std::string check_text_;
    vc1::Sequence sequence_;
    std::optional<vc1::RateControl> rate_control_;  ///< From `Init` to `Close`.
    std::optional<vc1::HRDModel> hrd_;
    std::optional<VideoBuffer> player_;            ///< With rate control.
    IntraReserve intra_reserve_;                   ///< With rate control.
    std::optional<SceneAnalyzer> scene_analyzer_;  ///< With `SceneAnalyzer`.
    vc1::CostModels models_;                       ///< With `UpdateFeedback`: trained from picture to picture.
    bool has_written_header_ = false;
    int accepted_count_ = 0;
    int64_t coded_count_ = 0;              ///< Pictures coded, the present one not yet.
    int64_t intra_index_ = 0;              ///< Where the latest I picture is shown.
    bool intra_at_coarsest_step_ = false;  ///< Whether the latest I picture was coded at the coarsest step.
    int rounding_ = 0;

    std::deque<Source> waiting_;    ///< In display order: B pictures whose second anchor is still to come.
    std::deque<Source> scheduled_;  ///< In coding order.
    Spares<PaddedPicture> spare_pictures_;
    VideoProcessing converter_;

    vc1::FramePool pool_{vc1::FrameUse::kSearched};
    std::shared_ptr<vc1::Frame> reconstruction_;
    vc1::Reference anchors_[2];  ///< The older and the newer.
    /// With `OriginalPredictedFrame`: the source of the picture being coded, and those of the anchors.
    std::shared_ptr<vc1::Frame> source_frame_;
    vc1::Reference source_anchors_[2];
    vc1::CoarsePicture coarse_anchors_[2];

    BitWriter bits_;
    BitWriter macroblocks_;           ///< Of a progressive picture, before its header.
    std::vector<uint8_t> coded_;      ///< The first of `scheduled_`, until it is handed out.
    size_t stream_header_bytes_ = 0;  ///< Those of `coded_` that come before the picture.

    int64_t picture_bytes() const { return static_cast<int64_t>(coded_.size() - stream_header_bytes_); }
};

}  // namespace kvx
