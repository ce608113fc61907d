/*
 * Sets up frames, lets threads wait for lines that another has finished, and gathers sample
 * changes to references in lookup tables. The pool hands out a frame with its line count back at
 * 0; the writer raises it through `set_final_lines`, which wakes readers in `wait_for_lines`. A
 * change to a reference is applied on top of those before it, so the order of the calls matters.
 */
#include "media/vc1/coding/frame.h"

#include <numeric>

namespace kvx::vc1 {
namespace {

/// Room for what the vector forms of the filters load beyond their window.
constexpr int kBorder = 32;

template <typename Change>
void change_map(Reference& reference, bool chroma, int parity, Change change) {
    if (!reference.is_mapped) {
        // One flag covers all four maps, so all must start as identity even if only one is about
        // to change.
        for (auto& pair : reference.maps)
            for (SampleMap& map : pair) std::iota(map.begin(), map.end(), 0);
        reference.is_mapped = true;
    }
    for (uint8_t& sample : reference.maps[chroma][parity])
        sample = static_cast<uint8_t>(std::clamp(change(sample), 0, 255));
}

}  // namespace

Frame::Frame(const Sequence& sequence, FrameUse use)
    : picture({.width = 16 * sequence.mb_width(),
               .height = 32 * sequence.mb_height(true),
               .border = use == FrameUse::kSearched ? kBorder : 0,
               .odd_lines = use == FrameUse::kSearched}),
      width(sequence.width),
      height(sequence.height),
      colocated_(2 * sequence.mb_width() * sequence.mb_height(true)) {}

Planes Frame::planes(const PictureHeader& header) {
    Planes result;
    for (int i = 0; i < 3; ++i)
        result[i] = header.is_field() ? picture.plane(i).field(header.parity()) : picture.plane(i);
    return result;
}

void Frame::set_final_lines(int count) {
    const std::lock_guard lock(mutex_);
    final_lines_ = count;
    // Readers are woken only when the least demanding of them can go on. Those that still lack
    // lines enter their wish again in their loop.
    if (count < wanted_lines_) return;
    wanted_lines_ = kAllLines;
    progress_.notify_all();
}

int Frame::wait_for_lines(int count) const {
    std::unique_lock lock(mutex_);
    if (final_lines_ >= count) return final_lines_;
    // A reader that needs 100 lines when 90 are final waits for 116. That may lie beyond the
    // picture, so the writer has to finish with a count as large, such as `kAllLines`.
    const int wanted = std::min(count + kWaitAhead, kAllLines);
    while (final_lines_ < wanted) {
        wanted_lines_ = std::min(wanted_lines_, wanted);
        progress_.wait(lock);
    }
    return final_lines_;
}

std::shared_ptr<Frame> FramePool::take(const Sequence& sequence) {
    std::shared_ptr<Frame> frame = frames_.take(
        [&](const Frame& frame) { return frame.width == sequence.width && frame.height == sequence.height; },
        [&] { return std::make_shared<Frame>(sequence, use_); });
    // A reused frame still has the count of its last picture, which would let readers through too
    // early.
    frame->set_final_lines(0);
    return frame;
}

// 8.3.8
void Reference::compensate_intensity(int parity, IntensityCompensation compensation) {
    // The shift is a signed number of six bits: 63 stands for -1. With `lumscale` 0 and `lumshift`
    // 0 a luma sample s becomes 255 - s; with `lumscale` 32 and `lumshift` 0 it stays as it is.
    const int lumshift = compensation.lumshift > 31 ? compensation.lumshift - 64 : compensation.lumshift;
    const int scale = compensation.lumscale ? compensation.lumscale + 32 : -64;
    const int shift = 64 * (compensation.lumscale ? lumshift : 255 - 2 * lumshift);
    change_map(*this, false, parity, [&](int sample) { return (scale * sample + shift + 32) >> 6; });
    change_map(*this, true, parity, [&](int sample) { return (scale * (sample - 128) + 128 * 64 + 32) >> 6; });
}

void Reference::set_range_reduced(bool reduced) {
    // The flag keeps a change from being applied twice. Reducing maps 200 to 164, and expanding
    // maps 164 back to 200.
    if (reduced == range_reduced) return;
    range_reduced = reduced;
    for (const bool chroma : {false, true})
        for (const int parity : {0, 1})
            change_map(*this, chroma, parity, [&](int sample) { return reduced ? sample / 2 + 64 : 2 * sample - 128; });
}

}  // namespace kvx::vc1
