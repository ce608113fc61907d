// What a copy of sound into an output that can't mark a stream's lead-in leaves out of it, and what a copy from a seek
// keeps of the frames before the one that plays: judged by the frames of AAC and MPEG audio.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "api/lead_in.h"
#include "media/audio/mpeg/headers/reservoir_frame.h"

namespace kovix::codecs {

/// A transport stream or an elementary file can't mark the seconds at the start of a stream that are decoded but not
/// presented, so a decoder plays them all. Of AAC, a frame whose sound, and that of the next one, lies wholly within
/// them is left out: a frame's output is its inverse transform overlapped with the second half of the previous frame's
/// (ISO/IEC 14496-3 4.6.11), and nothing else carries over from frame to frame. Of MPEG audio layers I and II, whose
/// synthesis filter bank windows the subband samples of the frames before (ISO/IEC 11172-3 annex A.2), one is left out
/// where its sound and that of the frames that its decoder decodes behind it to make theirs whole
/// (`kvx::mpa::frames_decoded_before`) lie within them. The time stamps, where the output has them, carry the rest of
/// the lead-in.
///
/// MPEG audio is trimmed only where the lead-in is known to the sample: in an encode, where it is the encoder's delay
/// (and what the decoder before it kept of the source's), and in a copy from the start, where it is what the source's
/// edit leaves out. A layer III frame may take its main data from as far as 511 bytes back (ISO/IEC 11172-3
/// 2.4.3.4.1), so its frames are left out only as far back as the file's header frame can still tell the rest as the
/// encoder's delay, and the first frame kept is rewritten to carry what the frames after it take from those left out.
class SoundLeadInTrimmer final : public LeadInTrimmer {
public:
    SoundLeadInTrimmer() = default;
    explicit SoundLeadInTrimmer(double lead_in, bool trims_mpeg_audio = false)
        : lead_in_(lead_in), trims_mpeg_audio_(trims_mpeg_audio) {}
    /// For a copy that starts before the time that it presents from, as after a seek: `start`, in the times of the
    /// samples, is where the lead-in ends, and MPEG audio is trimmed by it.
    static SoundLeadInTrimmer presentingFrom(double start) {
        SoundLeadInTrimmer trimmer(start, true);
        trimmer.first_start_ = 0;
        return trimmer;
    }

    /// How long before the time that it presents from a copy of `stream` that `presentingFrom` trims starts, in seconds
    /// of the source's presentation: 0 for a stream that it doesn't trim so. Layer III needs the longest delay that
    /// the header frame's tag tells, which leaves room for the frame that the decoder's overlap and synthesis filter
    /// bank need, and the frames before it that may hold main data of the frames kept, which the first of them carries
    /// (`kvx::mpa::reservoir_frames`).
    static double leadBeforeSeek(const StreamInfo& stream);
    bool leavesOut(const MediaSample& sample, const StreamInfo& stream) override;
    std::optional<int> takeDelay() override { return std::exchange(delay_, std::nullopt); }
    std::optional<std::vector<uint8_t>> takeFirstFrame() override { return std::exchange(first_frame_, std::nullopt); }

private:
    double lead_in_ = 0;
    bool trims_mpeg_audio_ = false;
    double first_start_ = kNoTime;
    bool has_kept_ = false;
    std::optional<int> delay_;
    kvx::mpa::ReservoirTail reservoir_;
    std::optional<std::vector<uint8_t>> first_frame_;
};

/// For a copy of MPEG audio into a multiplexer that starts with the frames that its decoder may need before the one
/// that plays at a time (`secondsBefore`): holds those that end by then, and gives on those that it does need
/// (`kvx::mpa::frames_not_needed`).
class MpegAudioFramesToDecodeBy final : public FramesToDecodeBy {
public:
    /// `seconds`: in the times of the samples, which come without an end, each lasting as its header says.
    explicit MpegAudioFramesToDecodeBy(double seconds) : until_(seconds) {}

    /// How long the frames before the first of a copy of `stream` last that its decoder needs to decode that one
    /// whole: 0 for a stream of no MPEG audio.
    static double secondsBefore(const StreamInfo& stream);

    bool holds(const MediaSample& sample) override;
    std::vector<Ref<MediaSample>> takeNeeded() override;

private:
    double until_;
    std::vector<Ref<MediaSample>> held_;
};

}  // namespace kovix::codecs
