// Takes the NAL units of a stream one by one, and gives its pictures in display order.
#pragma once

#include <string_view>

#include "media/h264/sei.h"
#include "media/h264dec/stream/parameter_sets.h"
#include "media/h264dec/stream/picture_assembler.h"

namespace kvx::h264 {

/// How long pictures are held back for reordering.
struct OutputDelay {
    int frames = -1;          ///< The caller's choice; negative leaves it to the stream.
    bool trick_play = false;  ///< Pictures leave in decoding order.

    /// How many frames the decoded picture buffer keeps, and how many of them may wait to be output.
    OutputBounds output_bounds(const Sps& sps) const;
    /// Whether the caller wants each picture with the input that holds it, and the sequence allows that.
    bool is_immediate(const Sps& sps) const {
        return frames == 0 && (trick_play || (sps.max_num_ref_frames < 2 && sps.frame_mbs_only_flag));
    }
};

class StreamDecoder {
public:
    explicit StreamDecoder(int thread_count) : threads_(thread_count), primary_(threads_), auxiliary_(threads_) {}

    /// Damage in slices is concealed or passed over. It fails on a bad parameter set and on coding tools that this
    /// decoder lacks; the next unit may follow all the same. `time` goes to a frame that starts here.
    Status decode(ByteSpan unit, double time);

    /// Tells that a piece of input is used up.
    void end_of_input();
    /// Tells that nothing follows, so that every picture becomes due.
    void end_of_stream();

    /// The next picture, once decoded. It waits for that only with `wait`, or when the threads have enough to do.
    std::optional<OutputPicture> take_picture(bool wait);

    /// Forgets pictures, parameter sets and messages.
    void reset();

    int thread_count() const { return threads_.count(); }
    const ParameterSets& parameter_sets() const { return parameter_sets_; }
    /// The coding tool for which the last unit refused as `kUnsupported` was refused; empty if none was.
    std::string_view unsupported_tool() const { return unsupported_tool_; }

    OutputDelay delay;
    FrameSkipping skipping;

private:
    Status decode_slice(ByteSpan unit, double time);
    bool may_start_with(const SliceHeader& header);
    void add_auxiliary_slice(Slice slice, const std::shared_ptr<const Sps>& sps);
    void end_access_unit();

    DecodingThreads threads_;
    ParameterSets parameter_sets_;
    SeiMessages messages_;
    PictureAssembler primary_;
    PictureAssembler auxiliary_;
    bool awaits_random_access_ = true;
    bool under_way_ = false;  ///< Since the start or a reset, a picture has begun
    bool primary_is_idr_ = false;
    std::string_view unsupported_tool_;
    double latest_time_ = kNoTime;  ///< The time of the last unit that came with one.
};

}  // namespace kvx::h264
