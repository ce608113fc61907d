// The picture on screen at a seek time, for a block that cuts its pictures at the start of its output.
#pragma once

#include <optional>

#include "api/codec.h"

namespace kovix::corvana {

/// A slideshow's picture may start long before a seek time and stay on screen past it. The block keeps the last
/// picture that the cut at the start leaves out, until one from the start on has come, and shows the kept one from the
/// start up to that one, for what remains of it, where a seek made the start, or else where that one comes late
/// (`comes_late_after_start`). Where none comes, the kept one is shown from the start:
/// behind the end of the pictures it stays until the input's end, shown again each period, as most streams say how
/// long their last picture lasts by their rate alone. All times here are the output's.
class PictureOnScreen {
public:
    /// The kept picture, to be shown from `start` to `end` in place of its own times.
    struct Showing {
        Ref<codecs::MediaSample> picture;
        double start = 0;
        double end = 0;
        /// The picture stays kept for a later showing: its buffer is copied, not handed on.
        bool kept = false;

        /// Gives `sample`, which holds the picture's data, the picture's properties and the showing's times.
        void stamp(codecs::MediaSample& sample) const;
    };

    /// Where the input ends, counted from the start.
    void endInputAt(double seconds) { input_end_ = seconds; }
    std::optional<double> inputEnd() const { return input_end_; }

    /// Whether pictures before the start are still kept: until the block has seen one from the start on.
    bool beforeStart() const { return !past_start_; }
    void passStart() { past_start_ = true; }
    /// The output presents from `seconds` on, later than the cut where it starts with sound copied from before the
    /// seek time: the picture on screen then is shown from there, as those that start before it are left out.
    void presentFrom(double seconds) { presented_from_ = seconds; }
    /// Keeps `picture`, whose times less `shift` are the output's, as the one on screen from `from` on, or from where
    /// the output presents, if that is later.
    void keep(Ref<codecs::MediaSample> picture, double from, double shift);
    /// Whether a picture is kept that hasn't been shown.
    bool keeps() const { return picture_ && !shows_again_; }
    /// The kept picture, which is no longer kept, for its memory to take the next; null where none is.
    Ref<codecs::MediaSample> release() { return std::move(picture_); }
    /// Lets go of the kept picture: another is on screen at the start, or the pictures change their format.
    void forget() {
        picture_ = nullptr;
        shows_again_ = false;
    }

    /// The first picture from the start on starts at `first`. Where it starts after a start that a seek `sought`, or
    /// comes late after another, the kept one is on screen until then: it is shown from the start up to it, and the
    /// start is past; otherwise it is let go.
    std::optional<Showing> showBefore(double first, double frame_rate, bool sought);
    /// Holds `first`, the first picture from the start on, while the showing that `showBefore` gave goes out.
    void holdFirst(Ref<codecs::MediaSample> first) { first_ = std::move(first); }
    /// Gives `sample` the held first picture's data and properties, which is then no longer held; false where none is.
    bool handOnFirst(codecs::MediaSample& sample);
    /// No picture from the start on comes: the kept one's next showing. The first lasts up to `until`, where that is
    /// given, or else for `period`; where the pictures ended before the start, up to the input's end, or for a period
    /// where that isn't known. One that lasts longer than a period is shown again each period, with a period of 0 only
    /// once. None once it has lasted until then.
    std::optional<Showing> showToTheEnd(std::optional<double> until, double period);
    /// Whether the kept picture has been shown and is to be shown again.
    bool showsAgain() const { return shows_again_; }

private:
    Ref<codecs::MediaSample> picture_;
    Ref<codecs::MediaSample> first_;
    double start_ = 0;  ///< Where the kept picture starts
    double from_ = 0;   ///< Where its showings start
    double presented_from_ = 0;
    bool past_start_ = false;
    bool shows_again_ = false;
    double shown_from_ = 0;  ///< The start of its latest showing
    double end_ = 0;         ///< Of its last showing
    std::optional<double> input_end_;
};

}  // namespace kovix::corvana
