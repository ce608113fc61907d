/*
 * Decides whether a picture opens a new scene from the statistics taken against its reference. Up
 * to 8 earlier pictures are remembered. While the history is empty or its newest entry opened the
 * scene, the reference alone decides; after that, the ranges that the remembered values span do.
 */
#include "media/video/scene/scene_history.h"

#include <algorithm>
#include <cstdlib>

namespace kvx {
namespace {

constexpr size_t kLength = 8;

/// The values that a measure has had.
struct Range {
    // Starts inverted, so that the first value included sets both ends.
    int low = 255;
    int high = 0;

    void include(int value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    /// 0 inside.
    int distance(int value) const { return std::max({low - value, value - high, 0}); }
};

/// Prediction pays while what it leaves is less than the picture's own activity.
bool differs_from_reference(const SceneAnalyzerStats& reference, const SceneAnalyzerStats& picture) {
    if (picture.activity() > picture.best_diff() + 1) return false;
    if (picture.best_diff() > picture.activity() + 2) return true;
    if (picture.best_diff() <= 4 || picture.diff() <= 5) return false;
    // Here the best difference is between activity - 1 and activity + 2, too close to tell. With
    // an activity of 5 and a difference of 8, a best difference of 7 is enough by itself, while 6
    // needs a shift in mean or activity.
    return std::abs(picture.mean() - reference.mean()) > 6 || picture.activity() - reference.activity() > 3 ||
           picture.best_diff() > 6;
}

}  // namespace

void SceneHistory::push(const SceneAnalyzerStats& stats, bool opened_scene) {
    entries_.push_front({stats, opened_scene});
    if (entries_.size() > kLength) entries_.pop_back();
}

bool SceneHistory::is_scene_change(const SceneAnalyzerStats& reference, const SceneAnalyzerStats& picture) const {
    const bool scene_is_new = entries_.empty() || entries_.front().opened_scene;
    // The ranges need an entry with measured differences, and the newest is one whenever it didn't
    // open the scene.
    return scene_is_new ? differs_from_reference(reference, picture) : leaves_history(picture);
}

bool SceneHistory::leaves_history(const SceneAnalyzerStats& picture) const {
    Range means, activities, diffs, best_diffs;
    for (const auto& [stats, opened_scene] : entries_) {
        means.include(stats.mean());
        activities.include(stats.activity());
        if (opened_scene) continue;
        diffs.include(stats.diff());
        best_diffs.include(stats.best_diff());
    }

    const int activity = picture.activity();
    const int best_diff = picture.best_diff();
    const int diff_growth = picture.diff() - diffs.high;
    const int likenesses = (means.distance(picture.mean()) == 0) + (activities.distance(activity) == 0) +
                           (diff_growth <= 0) + (best_diff <= best_diffs.high) +
                           (picture.static_count >= entries_.front().stats.static_count);
    if (likenesses > 2) return false;
    // Nothing is alike, so it is a change unless prediction still pays well: a best difference of
    // 4 allows an activity up to 7, and 10 allows up to 15.
    if (likenesses == 0) return activity <= best_diff + 5 && activity < 2 * best_diff;

    if (activities.low - activity > 3 && diff_growth > 6) return true;
    if (best_diff <= best_diffs.high || activity >= 2 * best_diff) return false;
    return diff_growth > 5 || means.distance(picture.mean()) > 6 || activities.distance(activity) > 5;
}

}  // namespace kvx
