#include "media/h264dec/slices/picture_decoder.h"

#include <memory>

#include "media/h264dec/entropy/cabac_reader.h"
#include "media/h264dec/entropy/cavlc_reader.h"
#include "media/h264dec/reconstruction/deblocker.h"
#include "media/h264dec/slices/concealment.h"
#include "media/h264dec/slices/slice_decoder.h"
#include "media/h264dec/slices/slice_group_map.h"

namespace kvx::h264 {
namespace {

/// The decoding of one picture. It counts in units: macroblocks, or pairs in an MBAFF frame.
///
/// Intra prediction reads the unfiltered last line of the row above. So a row is deblocked once the first macroblock
/// of the next row has been decoded, and keeps that line unfiltered until the next row is deblocked too; in an MBAFF
/// frame, or where lossless macroblocks may be, only once the next row has been decoded.
template <typename Sample>
class PictureRun {
public:
    PictureRun(const CodedPicture& picture, Workspace& workspace)
        : picture_(picture),
          frame_(*picture.frame),
          workspace_(workspace),
          canvas_(picture, frame_),
          deblocker_(picture, workspace.grid),
          unit_height_(picture.mbaff ? 2 : 1),
          width_(picture.sps->width_in_mbs),
          rows_(picture.height_in_mbs() / unit_height_),
          deblocks_early_(!picture.mbaff && !picture.sps->qpprime_y_zero_transform_bypass_flag),
          components_(frame_.layout().has_chroma() ? 3 : 1) {}

    void run() {
        const auto has_groups = [](const Slice& slice) { return slice.pps->slice_groups.count > 1; };
        if (const auto slice = std::ranges::find_if(picture_.slices, has_groups); slice != picture_.slices.end()) {
            workspace_.grid.start(width_, (rows_ + 1) * unit_height_);
            slice_groups_ = make_slice_group_map(*picture_.sps, slice->pps->slice_groups, slice->header);
            decode_slice_groups();
        } else {
            workspace_.grid.start(width_, 3 * unit_height_);
            decode_in_raster_order();
        }
        finish_rows_before(rows_);
    }

private:
    int unit_count() const { return width_ * rows_; }
    int slice_count() const { return static_cast<int>(picture_.slices.size()); }
    int first_unit(int slice) const {
        return slice < slice_count() ? picture_.slices[slice].header.first_mb_in_slice : unit_count();
    }
    Macroblock& top_record(int unit) { return workspace_.grid.at(unit % width_, unit / width_ * unit_height_); }

    void decode_in_raster_order() {
        const Frame* source = slice_count() > 0 ? concealment_source(picture_, picture_.slices[0]) : nullptr;
        conceal_in_order(0, first_unit(0), source);
        for (int slice = 0; slice < slice_count(); ++slice) {
            const int end = first_unit(slice + 1);
            const int reached = decode_slice(slice, end);
            // Damage shows late, so the unit before the one where it did is suspect too.
            if (reached < end)
                conceal_in_order(std::max(reached - 1, first_unit(slice)), end,
                                 concealment_source(picture_, picture_.slices[slice]));
        }
    }

    /// Slices are scattered over the picture, so no row is complete before the end.
    void decode_slice_groups() {
        for (int slice = 0; slice < slice_count(); ++slice) decode_slice(slice, unit_count());
        const Frame* const source = concealment_source(picture_, picture_.slices[0]);
        for (int unit = 0; unit < unit_count(); ++unit)
            if (top_record(unit).slice == Macroblock::kNotDecoded) conceal(unit, 1, source);
    }

    /// Returns the unit behind the last one that was decoded, at most `end`.
    int decode_slice(int slice, int end) {
        const bool cabac = picture_.slices[slice].pps->entropy_coding_mode_flag;
        return cabac ? decode_slice_with<CabacReader>(slice, end) : decode_slice_with<CavlcReader>(slice, end);
    }

    template <typename Reader>
    int decode_slice_with(int slice, int end) {
        int unit = first_unit(slice), x = unit % width_, row = unit / width_;
        try {
            // The reader refuses a slice whose entropy coding starts damaged.
            SliceDecoder<Sample, Reader> decoder(picture_, slice, workspace_);
            for (bool more = true; more && unit < end;) {
                if (!slice_groups_.empty() && top_record(unit).slice != Macroblock::kNotDecoded) break;
                more = decoder.decode_next(x, row);
                if (x == 0 && slice_groups_.empty()) finish_rows_early(row);
                if (!slice_groups_.empty()) {
                    unit = next_in_slice_group(unit);
                    x = unit % width_;
                    row = unit / width_;
                } else if (++unit; ++x == width_) {
                    x = 0;
                    finish_rows_before(row++);
                }
            }
        } catch (const DamagedSlice&) {
            top_record(unit).slice = Macroblock::kNotDecoded;
            if (picture_.mbaff) workspace_.grid.at(x, 2 * row + 1).slice = Macroblock::kNotDecoded;
        }
        return unit;
    }

    int next_in_slice_group(int unit) const {
        const auto next = std::find(slice_groups_.begin() + unit + 1, slice_groups_.end(), slice_groups_[unit]);
        return static_cast<int>(next - slice_groups_.begin());
    }

    /// A row's part at a time.
    void conceal_in_order(int first, int end, const Frame* source) {
        for (int unit = first; unit < end;) {
            const int count = std::min(end, (unit / width_ + 1) * width_) - unit;
            conceal(unit, count, source);
            if (unit % width_ == 0) finish_rows_early(unit / width_);
            unit += count;
            if (unit % width_ == 0) finish_rows_before(unit / width_ - 1);
        }
    }

    /// The `count` units from `unit` on, which lie in one row.
    void conceal(int unit, int count, const Frame* source) {
        if (slice_count() > 0) frame_.damaged = true;
        for (int i = 0; i < unit_height_; ++i) {
            const MacroblockPosition at = {unit % width_, unit / width_ * unit_height_ + i};
            conceal_macroblocks<Sample>(picture_, source, at, count, &workspace_.grid.at(at.x, at.y));
        }
    }

    /// Row `row` has begun: the rows above it are finished.
    void finish_rows_early(int row) {
        if (deblocks_early_ && row > 0) finish_rows_before(row, true);
    }

    /// With `decoding_end`, row `end` has begun, and row `end - 1` keeps its last line unfiltered for it.
    void finish_rows_before(int end, bool decoding_end = false) {
        // The filter of the next row still touches this many lines of each macroblock.
        constexpr int kLinesInReach = 4;
        for (; finished_rows_ < end; ++finished_rows_) {
            const int row = finished_rows_;
            // The filter of this row's upper edge goes on from the filtered samples above.
            if (row > 0 && row - 1 == unfiltered_row_) exchange_last_line(row - 1);
            const bool keeps_unfiltered = decoding_end && row == end - 1;
            if (keeps_unfiltered) save_last_line(row);
            if (frame_.keeps_motion()) keep_motion(row);
            deblocker_.filter_row(row);
            if (keeps_unfiltered) {
                exchange_last_line(row);
                unfiltered_row_ = row;
            }
            // Keeping lossless macroblocks from the filter rewrites whole rows.
            if (picture_.sps->qpprime_y_zero_transform_bypass_flag) continue;
            const int lines = (16 * (row + 1) - kLinesInReach) * unit_height_;
            frame_.progress.advance(picture_.structure, lines << picture_.is_field());
        }
    }

    /// The last line of each plane of macroblock row `row`, which is no MBAFF row.
    Sample* last_line(int row, int component) const {
        return canvas_.macroblock({0, row}, false).plane(component).row(canvas_.height(component) - 1);
    }
    int line_width(int component) const { return width_ * canvas_.width(component); }

    void save_last_line(int row) {
        for (int component = 0; component < components_; ++component) {
            lines_[component].resize(line_width(component));
            std::copy_n(last_line(row, component), line_width(component), lines_[component].begin());
        }
    }

    /// Swaps the last line of the row with the one that was saved.
    void exchange_last_line(int row) {
        for (int component = 0; component < components_; ++component)
            std::swap_ranges(lines_[component].begin(), lines_[component].end(), last_line(row, component));
        unfiltered_row_ = -1;
    }

    void keep_motion(int row) {
        const FrameLayout& layout = frame_.layout();
        for (int y = row * unit_height_; y < (row + 1) * unit_height_; ++y) {
            const Macroblock* const records = &workspace_.grid.at(0, y);
            ColocatedBlock* const blocks =
                frame_.motion(0, picture_.is_field() ? 2 * y + parity_of(picture_.structure) : y);
            store_colocated_motion({records, records + width_}, layout.corner_motion, blocks);
        }
    }

    const CodedPicture& picture_;
    Frame& frame_;
    Workspace& workspace_;
    const PictureCanvas<Sample> canvas_;
    Deblocker<Sample> deblocker_;
    const int unit_height_;
    const int width_;
    const int rows_;
    const bool deblocks_early_;
    const int components_;
    std::vector<uint8_t> slice_groups_;  ///< Empty for one group.
    int finished_rows_ = 0;
    /// The row whose last line holds its unfiltered samples while `lines_` holds the filtered ones; or -1.
    int unfiltered_row_ = -1;
    std::array<std::vector<Sample>, 3> lines_;
};

}  // namespace

PictureDecoder::PictureDecoder() = default;

PictureDecoder::~PictureDecoder() = default;

void PictureDecoder::decode(const CodedPicture& picture) noexcept {
    Frame& frame = *picture.frame;
    try {
        // Made with the first picture: a stream of a few pictures needs fewer than the threads that it might start.
        if (!workspace_) workspace_ = std::make_unique<Workspace>();
        if (frame.layout().sample_size() == 1) {
            PictureRun<uint8_t>(picture, *workspace_).run();
        } else {
            PictureRun<uint16_t>(picture, *workspace_).run();
        }
    } catch (const std::bad_alloc&) {
        frame.failed = true;
    }
    frame.progress.advance(picture.structure, FrameProgress::kComplete);
}

}  // namespace kvx::h264
