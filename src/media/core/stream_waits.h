// How long the streams of one job wait for each other, in seconds of their samples' times. Every layer that holds one
// stream back for another takes its bound from here: the engine that reads the inputs, the readers that sort a file's
// frames into tracks, and the writers that interleave them. Where one layer gives up waiting, the others have too.
#pragma once

#include <algorithm>

namespace kvx {

/// A stream that has not begun is waited for while the begun streams' samples span up to this long; nor does a format
/// hold back more than this for a stream that is slow to come.
inline constexpr double kLongestWaitForStart = 10;

/// A stream whose latest sample lies this far behind the others has stopped while they go on, as one that a host
/// pushes may, or pauses: nothing waits for it any longer until it goes on. The pictures of a slideshow may lie up to
/// a wait for a start apart, so a pause is longer than that.
inline constexpr double kLongestPause = 2 * kLongestWaitForStart;

/// How long the start of a stream of pictures at `frame_rate` may go unshown before its first picture and still count
/// as shown from there, as players show it: a period, but half a second at the most, which no ordinary rate leaves.
inline double longest_unseen_start(double frame_rate) {
    constexpr double kLongestUnseenStart = 0.5;
    return frame_rate > 0 ? std::min(1 / frame_rate, kLongestUnseenStart) : kLongestUnseenStart;
}

}  // namespace kvx
