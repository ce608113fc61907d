// Codes a frame as one picture or two fields: the headers, the bands on their threads, and as many passes as it takes
// for rate control to accept the result.
#pragma once

#include <vector>

#include "media/mpeg2/encoder/frame_scheduler.h"
#include "media/mpeg2/encoder/picture_plan.h"
#include "media/mpeg2/encoder/rate_control.h"
#include "media/video/workers.h"

namespace kvx::mpeg2 {

class FrameEncoder {
public:
    /// `sequence` outlives it.
    explicit FrameEncoder(const SequenceSettings& sequence);

    /// Changes the frame's type at a scene cut, or if an I picture can't be afforded. The result is larger than `room`
    /// bytes only if nothing helps, and is valid until the next call.
    ByteSpan encode(SourceFrame& frame, ByteSpan user_data, size_t room);

    /// After the sequence's bit rate has changed.
    void restart_rate_control() { rate_control_ = RateControl(sequence_); }
    int quality() const { return rate_control_.quality(); }
    int thread_count() const { return workers_.thread_count(); }

    /// The last I or P frame, as a decoder will have it.
    const PaddedPicture& last_reference() const { return references_[1]; }

private:
    /// A frame or one of its fields.
    struct Picture {
        SourceFrame& frame;
        PictureStructure structure;
        bool is_second_field;
        ByteSpan user_data;
        double room;  ///< In bits.

        bool starts_group() const { return frame.type == PictureCodingType::kI && !is_second_field; }
    };

    void encode_picture(const Picture& picture);
    /// False if the picture has to be coded as another type, which its frame then has.
    bool encode_as_planned(const Picture& picture, bool may_change_type);
    PicturePlan plan_picture(const Picture& picture);
    PictureCodingExtension choose_coding(const Picture& picture, const PicturePlan& plan) const;
    void apply_quantiser(Quantiser quantiser, PicturePlan& plan) const;
    void write_headers(const Picture& picture, const PicturePlan& plan);
    void encode_slices(const PicturePlan& plan);
    void learn_from(const PicturePlan& plan, double bits);
    void count_predictions(const PicturePlan& plan);
    void adapt_search_ranges(const SourceFrame& frame);
    void pad_to(size_t bit_position);

    const SequenceSettings& sequence_;
    RateControl rate_control_;
    std::array<PaddedPicture, 2> references_;  ///< The earlier and the later one.
    std::vector<MacroblockInfo> macroblocks_;  ///< Those of a top field first.
    ForcedUpdates forced_updates_;
    std::vector<std::array<SearchRange, 2>> search_ranges_;
    std::array<bool, 3> intra_vlc_format_;
    std::array<bool, 3> alternate_scan_;
    int64_t group_start_ = 0;  ///< The display index of the frame with a temporal_reference of 0.
    bool is_first_picture_ = true;

    BitWriter output_;
    std::vector<BitWriter> bands_;
    Workers workers_;
};

}  // namespace kvx::mpeg2
