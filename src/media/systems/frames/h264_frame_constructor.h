// Cuts an H.264 byte stream into access units (H.264 7.4.1.2.3, Annex B).
#pragma once

#include <map>
#include <optional>

#include "media/h264/parameter_set_units.h"
#include "media/h264/picture_order.h"
#include "media/h264/slice_header.h"
#include "media/systems/frames/video_frame_constructor.h"

namespace kvx {

/// What precedes the first sequence parameter set is dropped, and so are the pictures before the first that decoding
/// can begin with, an I picture or one behind a recovery point (D.2.8), which no decoder shows; their parameter sets
/// go on in front of it. So are the leading pictures of an open group that decoding begins in, which follow its I
/// picture and are shown before it. From there on every byte is passed on: a unit that can't be parsed travels with its
/// neighbours, for the decoder to judge. The two fields of a frame that is coded as fields
/// make one frame, with the times of the first, as they make one sample of an MP4 file; a field
/// without its pair is a frame of its own.
class H264FrameConstructor : public VideoFrameConstructor {
public:
    explicit H264FrameConstructor(TrackInfo& track);
    void DropUnparsedData() override;
    void Reset() override;
    std::string WhyNoFrame() const override;

private:
    std::optional<Offset> on_start_code(Offset offset, ByteSpan bytes) override;
    bool accept(Frame& frame, size_t picture_offset) override;

    /// Where the NAL unit with this start code begins: a zero byte before the code is part of it.
    Offset unit_start(Offset start_code) const;
    /// Parses the parameter set or SEI unit that ends here.
    void finish_unit(Offset unit_end);
    std::optional<h264::SliceHeader> parse_slice_header(ByteSpan nal_unit) const;
    std::optional<Offset> on_slice(Offset offset, ByteSpan nal_unit, const h264::SliceHeader& slice);
    void describe(const h264::SliceHeader& slice);
    void describe_rate_of_stamps();
    const h264::Sps& sequence_set_of(const h264::SliceHeader& slice) const;
    /// Whether the slice holds a memory_management_control_operation 5 (7.4.3.3); nothing while its header reaches
    /// beyond the bytes buffered of a unit that goes on. A header that can't be read counts as one without.
    std::optional<bool> unmarks_all(ByteSpan nal_unit, const h264::SliceHeader& slice) const;
    /// Counts the picture or field that the slice begins, in decoding order (8.2.1).
    void count_picture(const h264::SliceHeader& slice, bool unmarks_all);
    /// Counts the second field of the open frame, which keeps the first field's place unless the second resets it.
    void count_second_field(const h264::SliceHeader& slice, bool unmarks_all);
    /// Makes the picture's counts relative to its own, as they stand once it is decoded, and counts the next pictures
    /// from there. Answers the count that was taken off, tempPicOrderCnt.
    int32_t restart_counts(h264::OrderCounts& counts, h264::Structure structure);
    /// Puts the parameter sets of the pictures before the entry into the frame that decoding begins with.
    void insert_sets_before_entry(Frame& frame);
    /// Keeps the sequence or picture parameter set of the NAL unit; false where it can't be read, or is damage.
    bool keep_parameter_set(ByteSpan nal_unit);
    /// Notes the parameter set that the slice, whose header can't be read, refers to and the stream doesn't hold.
    void note_missing_set(ByteSpan nal_unit);
    /// Whether the sequence parameter set `nal_unit`, read as `sps`, is damage in place of the one held of its number:
    /// one that decoding passes over, or one of the changes that a picture other than an IDR picture refused.
    bool is_damaged_repeat(ByteSpan nal_unit, const h264::Sps& sps) const;
    /// The content of a sequence parameter set may change only where an IDR picture activates it (7.4.1.2.1): before
    /// another picture that the slice `nal_unit` begins, a set that a flipped bit changed is damage, and the one it
    /// replaced stands.
    void settle_changed_set(ByteSpan nal_unit, bool idr);
    /// Cuts the sequence parameter sets that are such damage out of the units in front of the frame's picture, which
    /// begins at `picture_offset`; returns where it begins then.
    size_t cut_refused_sets(Frame& frame, size_t picture_offset) const;
    /// Takes the parameter sets that the track was opened with as those in force.
    void take_opening_sets();

    std::map<int, h264::Sps> sequence_sets_;
    /// Their units, as the stream brought them.
    h264::ParameterSetUnits sequence_units_;
    std::map<int, h264::Pps> picture_sets_;
    /// The start code of a parameter set or SEI unit whose end hasn't been seen.
    std::optional<Offset> open_unit_;
    /// The first parameter set behind the last slice. The next slice tells whether the access unit ended there.
    std::optional<Offset> possible_end_;
    h264::SliceHeader last_slice_;
    /// The open picture is a field that the next picture may complete.
    bool awaits_second_field_ = false;
    /// Decoding can begin with the open picture or has begun before it.
    bool entered_ = false;
    /// Decoding begins with the open picture, which is neither an IDR picture nor one that unmarks all references.
    bool enters_in_group_ = false;
    /// The count of that picture, while the pictures behind it are shown before it: they predict from the group before
    /// it, which no decoder has, and are dropped as those before it are. The first picture shown after it ends them.
    std::optional<int64_t> entry_count_;
    /// A recovery point message came since the last picture began, and its recovery_frame_cnt was 0.
    bool recovers_ = false, recovers_at_once_ = false;
    /// The open picture is an IDR picture or follows such a recovery point.
    bool picture_gives_access_ = false;
    /// Reading began after a seek, where no parameter set has come yet: those that the track was opened with stand in
    /// for them, and decoding begins only at a picture that needs nothing before it, as `Frame::random_access` says.
    bool sets_from_opening_ = false;
    /// Of the picture timing message that came since then; it tells how the first picture shows its fields.
    std::optional<int> pic_struct_;
    h264::PictureOrder order_;
    /// Counts begin again at each IDR picture and after each memory_management_control_operation 5; the stream's go
    /// on, in the same units, from the greatest count at which a frame was shown before it. A frame of two fields is
    /// shown at its first field's count.
    int64_t period_start_ = 0, greatest_count_ = 0;
    /// The open picture's count (of the frame or of its first field) since the last reset, and the greatest count on
    /// the stream's scale before it.
    int64_t picture_count_ = 0, greatest_before_picture_ = 0;
    /// The open picture's count on the stream's scale, and how long a count lasts where the sequence states its rate.
    int64_t display_count_ = 0;
    double count_duration_ = 0;
    /// Between the counts of frames and first fields on the stream's scale.
    LeastStep least_count_step_;
    /// The open picture's sequence states timing information, but as a clock rather than a rate.
    bool clock_without_rate_ = false;
    /// The rate that the sequence states, while the description gives the slower one of the stamps.
    std::optional<double> stated_rate_;
    /// Those of the pictures before the entry.
    h264::ParameterSetUnits sets_before_entry_;

    /// A sequence parameter set was refused as damage: the frames' units are looked through for it.
    bool refused_sets_ = false;
    /// The sets in force that sets of other content, which a flipped bit can have made of them, replaced since a
    /// picture last activated them, by number.
    std::map<int, h264::HeldSequenceSet> replaced_sets_;
    /// The last changes that pictures refused.
    std::vector<h264::Sps> refused_changes_;
    bool described_ = false;
    std::vector<uint8_t> first_sequence_set_, first_picture_set_;
    /// The first parameter set that couldn't be read, and the first that a slice referred to without the stream
    /// holding it, as "picture parameter set 0".
    std::string invalid_set_, missing_set_;
    /// What came before the pictures that the playback rate left out.
    std::vector<uint8_t> carried_over_;
};

}  // namespace kvx
