// Decodes the slices of a picture, on several threads.
#pragma once

#include <functional>
#include <vector>

#include "media/mpeg2/decoder/slice_decoder.h"
#include "media/mpeg2/headers/unit_reader.h"
#include "media/video/workers.h"

namespace kvx::mpeg2 {

/// Each slice owns the macroblocks up to the next one's first. So no two threads write the same samples and, however
/// damaged the stream, the result doesn't depend on their number.
class PictureDecoder {
public:
    explicit PictureDecoder(int thread_count) : workers_(thread_count) {}

    int thread_count() const { return workers_.thread_count(); }

    /// Told of rows of macroblocks, `first` up to `end`, that no slice writes again, on whichever thread decoded them,
    /// so that they are still in its cache.
    using RowsFinished = std::function<void(int first, int end)>;

    /// Takes the slices that `units` stands on. Macroblocks that none of them gives are copied from the forward
    /// reference. Tells `finished`, if given, of every row once. False if the picture is damaged.
    bool decode(const PictureContext& picture, UnitReader& units, const RowsFinished& finished = {});

private:
    bool collect_slices(const PictureContext& picture, UnitReader& units);

    std::vector<Slice> slices_;
    std::vector<uint8_t> finished_rows_;  ///< Each written by one task.
    Workers workers_;
};

}  // namespace kvx::mpeg2
