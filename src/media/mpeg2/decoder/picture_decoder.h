// Decodes the slices of a picture, on several threads.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "media/mpeg2/decoder/slice_decoder.h"
#include "media/mpeg2/headers/unit_reader.h"
#include "media/video/workers.h"

namespace kvx::mpeg2 {

/// Each slice owns the macroblocks up to the next one's first. So no two threads write the same samples and, however
/// damaged the stream, the result doesn't depend on their number.
///
/// With more than one thread a picture of more than one task's work is decoded in the background, from a copy of its
/// slices, while the caller goes on with the one before it; until `finish`, nothing that it reads or writes may change.
class PictureDecoder {
public:
    explicit PictureDecoder(int thread_count) : workers_(thread_count) {}

    int thread_count() const { return workers_.thread_count(); }

    /// Told of rows of macroblocks, `first` up to `end`, that no slice writes again, on whichever thread decoded them,
    /// so that they are still in its cache.
    using RowsFinished = std::function<void(int first, int end)>;

    /// Takes the slices that `units` stands on and begins to decode them. Macroblocks that none of them gives are
    /// copied from the forward reference. Tells `finished`, if given, of every row once. The picture before must be
    /// finished. False if this one is decoded already: on one thread, or with too little work to share.
    bool start(const PictureContext& picture, UnitReader& units, RowsFinished finished = {});
    /// Waits for the picture that was started last. False if it is damaged.
    bool finish();

private:
    bool collect_slices(const PictureContext& picture, UnitReader& units);
    /// Moves the slices' readers onto a copy of the bytes from `first` up to `end`, which hold them all.
    void keep_slices(const uint8_t* first, const uint8_t* end);
    int task_count(const PictureContext& picture) const;
    void decode(const PictureContext& picture);

    std::optional<PictureContext> picture_;
    RowsFinished finished_;
    std::vector<Slice> slices_;
    std::vector<uint8_t> slice_bytes_;
    std::vector<uint8_t> finished_rows_;  ///< Each written by one task.
    bool sound_ = true;
    /// Last, so that a picture in flight ends before what it uses goes.
    Workers workers_;
};

}  // namespace kvx::mpeg2
