// Tells a change of scene by how a picture's statistics leave those of the pictures before it.
#pragma once

#include <deque>

#include "media/video/scene/statistics.h"

namespace kvx {

class SceneHistory {
public:
    void push(const SceneAnalyzerStats& stats, bool opened_scene);
    /// Forgets all pictures, so that the next is judged by its reference alone.
    void clear() { entries_.clear(); }

    /// `picture` has been measured against the picture that `reference` describes.
    bool is_scene_change(const SceneAnalyzerStats& reference, const SceneAnalyzerStats& picture) const;

private:
    struct Entry {
        SceneAnalyzerStats stats;
        bool opened_scene;
    };

    bool leaves_history(const SceneAnalyzerStats& picture) const;

    std::deque<Entry> entries_;  ///< The newest first.
};

}  // namespace kvx
