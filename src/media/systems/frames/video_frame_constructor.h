// What the video frame constructors share: the walk from start code to start code, and the open frame.
#pragma once

#include "media/systems/frames/frame_constructor.h"

namespace kvx {

class VideoFrameConstructor : public FrameConstructor {
public:
    void DropUnparsedData() override;
    void Reset() override;

protected:
    struct Syntax {
        /// How many bytes from a start code on `on_start_code` wants to see.
        size_t look_ahead = 0;
        /// Whether the stream's last frame is closed with four zero bytes.
        bool pads_last_frame = false;
    };

    VideoFrameConstructor(TrackInfo& track, Syntax syntax) : FrameConstructor(track), syntax_(syntax) {}

    /// The first three-byte start code in `bytes`, or their size.
    virtual size_t find_code(ByteSpan bytes) const;
    /// Takes in the start code at `offset`, where `bytes` begin; there are at least four. If it shows that the open
    /// frame is complete, returns that frame's end instead, and is then called for the same start code again.
    virtual std::optional<Offset> on_start_code(Offset offset, ByteSpan bytes) = 0;
    /// Sees every complete frame, whose picture data begin at `picture_offset`; false drops it.
    virtual bool accept(Frame& frame, size_t picture_offset) = 0;

    bool frame_is_open() const { return open_; }
    bool has_picture() const { return picture_.has_value(); }
    /// Starts a frame here. Whatever came before it is dropped.
    void open_frame(Offset offset);
    void start_picture(Offset offset, FrameType type);
    /// For a picture of mixed slices: B outranks P, which outranks I.
    void raise_picture_type(FrameType type) { picture_->type = std::max(picture_->type, type); }
    /// From `accept`: when the frame is shown by the stream's own syntax, in seconds from an origin of the stream's.
    /// A picture whose packet brought no time stamp (ISO/IEC 13818-1 2.4.3.7 allows that) is placed by it from the
    /// last stamped one, which in the order of decoding may be shown after it.
    void note_display_time(double seconds) { display_time_ = seconds; }

    /// The rate filter of the MPEG syntaxes: B pictures go first, then P pictures.
    bool allowed_at_rate(FrameType type) const;
    std::optional<Frame> cut_frame() override;

private:
    /// Which start of a frame a writer's time stamps count, once a packet has shown it.
    enum class StampedStart : uint8_t { kUnknown, kAccessUnit, kPicture };

    struct Picture {
        Offset offset = 0;
        FrameType type = FrameType::kNone;
        TimeStamps times;
        /// The headers begin in an earlier packet than the picture, whose packet's time stamp is not yet placed.
        bool headers_split = false;
    };

    /// Scans on until a frame is complete.
    std::optional<Offset> find_frame_end();
    std::optional<Frame> close_frame(Offset frame_end);
    void place_by_display_time(Frame& frame);

    Syntax syntax_;
    StampedStart stamped_start_ = StampedStart::kUnknown;
    Offset scanned_ = 0;
    bool open_ = false;
    std::optional<Picture> picture_;
    std::optional<double> display_time_;
    /// The presentation time stamp less the display time, of the last stamped picture.
    std::optional<double> display_offset_;
};

}  // namespace kvx
