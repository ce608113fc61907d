/*
 * Splits the slices of a picture among worker threads and conceals the macroblocks that they leave
 * out. `start` gathers the slices in address order, then decodes them on the spot or in the
 * background from its own copy of their bytes; `finish` waits and gives the verdict. `decode` lets
 * each slice run up to the next one's first address, conceals what is left of that range, and
 * reports the finished rows.
 */
#include "media/mpeg2/decoder/picture_decoder.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "primitives/memory/checked_size.h"

namespace kvx::mpeg2 {
namespace {

/// Less work than this is done sooner than a thread wakes up.
constexpr int kLeastMacroblocksPerTask = 256;

void conceal(const PictureContext& picture, int first_address, int end_address) {
    const Motion still = Motion::whole(kForward, picture.parity());
    for (int address = first_address; address < end_address; ++address) {
        const int x = 16 * (address % picture.mb_width()), y = 16 * (address / picture.mb_width());
        picture.predictor.predict(still, x, y, picture.at(x, y));
    }
}

}  // namespace

bool PictureDecoder::start(const PictureContext& picture, UnitReader& units, RowsFinished finished) {
    const uint8_t* const first = units.rest().data();
    // This comes first: `task_count` goes by the number of slices, and the end of the bytes to
    // copy is known only once `units` has moved past them.
    sound_ = collect_slices(picture, units);
    picture_.emplace(picture);
    finished_ = std::move(finished);
    if (workers_.thread_count() == 1 || task_count(picture) <= 1) {
        decode(*picture_);
        return false;
    }
    keep_slices(first, units.rest().data());
    workers_.start([this] { decode(*picture_); });
    return true;
}

// A picture of 1350 macroblocks gets at most 1 + 1350 / 256 = 6 tasks, fewer if it has fewer
// slices, and none without slices.
int PictureDecoder::task_count(const PictureContext& picture) const {
    return std::min(static_cast<int>(slices_.size()), 1 + picture.mb_count() / kLeastMacroblocksPerTask);
}

bool PictureDecoder::finish() {
    workers_.wait();
    return sound_;
}

void PictureDecoder::keep_slices(const uint8_t* first, const uint8_t* end) {
    slice_bytes_.assign(first, end);
    for (Slice& slice : slices_) {
        const ByteSpan bytes = slice.bits.bytes();
        // Carried over to the new reader, because decoding goes on right behind the header and
        // first address that were already read.
        const size_t position = slice.bits.position();
        slice.bits = BitReader(ByteSpan(slice_bytes_).subspan(static_cast<size_t>(bytes.data() - first), bytes.size()));
        slice.bits.seek(position);
    }
}

void PictureDecoder::decode(const PictureContext& picture) {
    std::atomic<bool> sound = sound_;
    const RowsFinished& finished = finished_;
    const int slice_count = static_cast<int>(slices_.size());
    // The index behind the last slice stands for the end of the picture, so neither the last slice
    // nor a picture without slices needs a case of its own.
    const auto start_of = [&](int index) {
        return index < slice_count ? slices_[index].first_address : picture.mb_count();
    };
    if (start_of(0) > 0) sound = false;
    conceal(picture, 0, start_of(0));

    const int rows = picture.mb_count() / picture.mb_width();
    finished_rows_.assign(finished ? rows : 0, false);
    const int64_t tasks = task_count(picture);
    workers_.parallel_for_loop(0, static_cast<int>(tasks), [&](int64_t task) {
        // Ten slices in three tasks are split into 0 to 3, 3 to 6 and 6 to 10, ends excluded.
        const auto first = static_cast<int>(task * slice_count / tasks),
                   end = static_cast<int>((task + 1) * slice_count / tasks);
        for (int index = first; index < end; ++index) {
            const int limit = start_of(index + 1);
            const SliceResult result = decode_slice(picture, slices_[index], limit);
            if (result.damaged || result.end_address < limit) sound = false;
            conceal(picture, result.end_address, limit);
        }
        if (!finished) return;
        // The rows that lie wholly within this task's macroblocks; a row that two tasks share comes after the loop.
        const int first_row = first == 0 ? 0 : ceil_div(start_of(first), picture.mb_width());
        // With 45 macroblocks to a row, a task that has addresses 50 up to 140 reports row 2
        // alone: its start rounds up to 2, its end down to 3.
        const int end_row = start_of(end) / picture.mb_width();
        if (first_row >= end_row) return;
        finished(first_row, end_row);
        std::fill(finished_rows_.begin() + first_row, finished_rows_.begin() + end_row, true);
    });
    for (int row = 0; row < static_cast<int>(finished_rows_.size()); ++row) {
        if (finished_rows_[row]) continue;
        const int end_row = static_cast<int>(std::find(finished_rows_.begin() + row, finished_rows_.end(), true) -
                                             finished_rows_.begin());
        finished(row, end_row);
        // That row is already reported or lies past the last, so the loop's increment may step
        // over it.
        row = end_row;
    }
    sound_ = sound;
}

/// Leaves them in the order of their addresses, each address once. False if they didn't come so.
bool PictureDecoder::collect_slices(const PictureContext& picture, UnitReader& units) {
    bool all_parsed = true, in_order = true;
    slices_.clear();
    for (; units.is_slice() || units.is(start_code::kSequenceError); units.next()) {
        const auto slice = units.is_slice() ? parse_slice_header(picture, units.code(), units.payload()) : std::nullopt;
        all_parsed &= slice.has_value();
        if (!slice) continue;
        in_order &= slices_.empty() || slices_.back().first_address < slice->first_address;
        slices_.push_back(*slice);
    }
    if (!in_order) {
        // Being stable, the sort leaves the slice that came first in the stream ahead of others
        // with its address, and that one is kept. Equal addresses would give a slice an empty
        // range, yet `decode_slice` writes its first macroblock without looking at the limit.
        std::ranges::stable_sort(slices_, {}, &Slice::first_address);
        const auto same_start = [](const Slice& a, const Slice& b) { return a.first_address == b.first_address; };
        slices_.erase(std::unique(slices_.begin(), slices_.end(), same_start), slices_.end());
    }
    return all_parsed && in_order;
}

}  // namespace kvx::mpeg2
