// Codes the VOPs of one layer in the order in which they are sent: chooses their types, keeps their references and
// their clock, and writes the headers above them.
#pragma once

#include "media/mpeg4/encoder/motion_estimator.h"
#include "media/mpeg4/encoder/rate_control.h"
#include "media/mpeg4/encoder/vop_context.h"
#include "media/mpeg4/encoder/wavefront.h"
#include "media/video/workers.h"

namespace kvx::mpeg4 {

/// The `ticks` of the pictures here count the inputs. With more than one thread, the rows of a P- or S-VOP whose
/// source can be copied anew are searched and coded on several threads at once where each row's bits stand apart, and
/// otherwise its motion is searched on a thread of its own a little ahead of the coding; two B-VOPs may be coded at
/// once. The stream is the same as on one thread. The search of a P-VOP copies the rows of the source as it comes to
/// them, where the coding doesn't copy them first.
class LayerEncoder {
public:
    /// `settings` has passed its check. A `thread_count` of 0 stands for as many as help.
    LayerEncoder(const Mpeg4EncoderSettings& settings, int thread_count);

    /// With the tools off that don't go together, and the distances made to fit.
    const Mpeg4EncoderSettings& settings() const { return settings_; }
    void restart_rate_control(int bit_rate, double frame_rate);
    /// For the pictures of a static sprite from now on.
    void set_warping(const SpriteTrajectory& trajectory, int brightness_change_factor);

    void write_sequence_headers(BitWriter& bits) const;
    // Both set the type of the picture, to `kNone` for an S-VOP. With `copy_source`, the picture's samples are yet to
    // be copied.
    void encode_reference(const h26x::PictureRef& picture, BitWriter& bits, const SourceCopy& copy_source = {});
    /// Between the last two references.
    void encode_b_picture(h26x::Picture& picture, BitWriter& bits);

    // The B-VOP after the one that is coded next may be coded beside it, where neither depends on the bits of the
    // other: into `bits`, while the same references stand, until `end_b_picture` takes it in its turn. A restart of
    // the rate control waits for it, and it is coded anew.
    bool codes_b_pictures_at_once() const;
    void start_b_picture(h26x::Picture& picture, BitWriter& bits);
    /// Waits for it, with its `bits`.
    void end_b_picture(h26x::Picture& picture, BitWriter& bits);

private:
    /// Writes the macroblocks of a VOP behind its header; false if it gave up.
    using MacroblockCoding = std::function<bool(const VopContext& context, BitWriter& bits)>;
    /// What a VOP is coded anew from.
    struct Checkpoint {
        size_t position;
        RateControl rate_control;
        int64_t second;
        int64_t earlier_second;
        SpriteTrajectory trajectory;
    };
    /// One that didn't fit the buffer.
    struct CodedVop {
        FrameType type;
        int64_t bits;
        int quant;
    };

    /// Starts the `edges` too.
    VopContext context_for(h26x::Picture& picture, const VopHeader& vop, h26x::BlockEdgeStore& edges);
    VopHeader start_header(VopCodingType type, FrameType quant_type, const RateControl& rate_control) const;
    void set_time(VopHeader& vop, int64_t picture_number);
    bool encode_predicted(h26x::Picture& picture, VopHeader& vop, BitWriter& bits, const SourceCopy& copy_source,
                          bool copies_rows, int least_quant = 0);
    bool encode_while_searching(h26x::Picture& picture, VopHeader& vop, BitWriter& bits, const SourceCopy& copy_source,
                                bool copies_rows);
    bool encode_rows_at_once(h26x::Picture& picture, VopHeader& vop, BitWriter& bits, const SourceCopy& copy_source,
                             bool copies_rows);
    bool encode_or_restore(h26x::Picture& picture, VopHeader& vop, BitWriter& bits, const SourceCopy& copy_source,
                           const MacroblockCoding& code_macroblocks);
    bool fit_predicted(h26x::Picture& picture, VopHeader& vop, BitWriter& bits, const Checkpoint& before,
                       const SourceCopy& copy_source);
    /// `least_quant` bounds the quantisers of the macroblocks.
    bool encode_vop(h26x::Picture& picture, VopHeader& vop, std::span<const int> costs, BitWriter& bits,
                    int least_quant = 0, const MacroblockCoding& code_macroblocks = {});
    bool encode_intra(h26x::Picture& picture, VopHeader& vop, BitWriter& bits, const SourceCopy& copy_source);
    void calibrate_predicted(const VopHeader& vop, const BitWriter& bits, const Checkpoint& before);
    void start_rate_control(h26x::Picture& picture, VopHeader& vop, BitWriter& bits, const Checkpoint& before,
                            const SourceCopy& copy_source);
    Checkpoint checkpoint(const BitWriter& bits) const;
    void restore(const Checkpoint& checkpoint, BitWriter& bits);
    void encode_skipped(h26x::Picture& picture, VopHeader& vop, BitWriter& bits, const CodedVop& coded);
    bool write_reference(h26x::Picture& picture, VopHeader& vop, BitWriter& bits,
                         const MacroblockCoding& code_macroblocks);
    void write_short_header_picture(h26x::Picture& picture, const VopHeader& vop, std::span<const int> costs,
                                    BitWriter& bits);
    void write_sprite_vop(const h26x::Picture& picture, BitWriter& bits);
    void adapt_reach(const h26x::MotionField& field);
    /// Gives its quantiser: `quant`, or the rate control's where that is 0.
    int write_b_vop(h26x::Picture& picture, RateControl& rate_control, h26x::BlockEdgeStore& edges, BitWriter& bits,
                    int quant = 0, bool is_all_direct = false);
    void fit_b_vop(h26x::Picture& picture, BitWriter& bits, size_t start, int quant,
                   const std::optional<PaddedPicture>& kept);

    Mpeg4EncoderSettings settings_;
    VideoObjectLayer layer_;
    /// Of the settings at the start: headers repeated later state the same, whatever rate they come to.
    int profile_and_level_indication_;
    RateControl rate_control_;
    h26x::BlockEdgeStore edges_;
    h26x::PictureRef earlier_;
    h26x::PictureRef latest_;
    /// Which VOP the rate control learns its first quantisers from.
    enum class Calibration { kIntra, kPredicted, kDone } calibrates_ = Calibration::kDone;
    int64_t next_intra_ = 0;
    /// While an intra VOP that the rate can't pay back is coded: its macroblocks keep the DC terms of their blocks
    /// alone.
    bool intra_dc_only_ = false;
    bool rounding_type_ = false;

    bool adapts_reach_ = false;
    SearchReach reach_p_;
    SearchReach reach_b_forward_;
    SearchReach reach_b_backward_;

    int64_t second_ = 0;          ///< The whole second of the last reference or group,
    int64_t earlier_second_ = 0;  ///< and that from which B-VOPs count.

    SpriteTrajectory trajectory_{};
    int brightness_change_factor_ = 0;

    // The search and the B-VOP beside the coding, each with what it needs apart from the coding's
    h26x::BlockEdgeStore search_edges_;  ///< For the trial codings of the search
    Wavefront wavefront_;
    std::optional<RateControl> ahead_rate_control_;
    h26x::BlockEdgeStore ahead_edges_;
    int ahead_quant_ = 0;
    Workers workers_;  ///< Last, so that its tasks end before what they work on.
};

}  // namespace kvx::mpeg4
