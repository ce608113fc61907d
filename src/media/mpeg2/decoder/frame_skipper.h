// Decides which frames are not decoded: those whose references are missing, and those that the caller wants left out.
#pragma once

#include "media/mpeg2/headers/picture_header.h"

namespace kvx::mpeg2 {

class FrameSkipper {
public:
    enum class Verdict {
        kDecode,
        kSkip,        ///< At the caller's wish.
        kUndecodable  ///< A reference lies before the point where decoding began.
    };

    /// Call it once for each frame.
    Verdict judge(PictureCodingType type);

    void start_group(const GroupHeader& group) { leading_b_is_decodable_ = group.closed_gop && !group.broken_link; }
    /// Waits for an I picture again.
    void restart() { references_ = 0; }

    /// For fast playback: leave out all pictures of these types.
    void skip_types(bool p_pictures, bool b_pictures);
    /// Each level leaves out one B picture, but never two in a row.
    void change_level(int step);
    int skipped_count() const { return skipped_count_; }

private:
    Verdict skip();
    void lower_level();

    int references_ = 0;  ///< Since the restart; counts up to 2.
    bool leading_b_is_decodable_ = false;
    bool skip_p_pictures_ = false;
    bool skip_b_pictures_ = false;
    bool last_skipped_ = false;
    int level_ = 0;
    int skipped_count_ = 0;
};

}  // namespace kvx::mpeg2
