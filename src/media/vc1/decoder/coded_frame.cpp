/*
 * Collects the units of one frame as slices with parsed headers, then rebuilds the samples from
 * them. `start` has to succeed before the other calls, since they read the first picture's header,
 * and `decode` also needs the references filled in. Each slice runs macroblock by macroblock
 * through parsing, motion compensation, residuals and loop filtering. Rows that a slice fails to
 * reach are copied from the forward reference, so damage changes the result of `decode` but leaves
 * no gap.
 */
#include "media/vc1/decoder/coded_frame.h"

#include "media/vc1/coding/loop_filter.h"
#include "media/vc1/decoder/block_decoder.h"
#include "media/vc1/decoder/macroblock_parser.h"
#include "primitives/memory/cache_lines.h"

namespace kvx::vc1 {
namespace {

// Copies the whole unit, so the slice outlives the caller's buffer. The bit position is kept
// because macroblock data starts right after the header, often inside a byte.
CodedFrame::Picture::Slice slice_at(int row, std::shared_ptr<const PictureHeader> header, const BitReader& bits) {
    return {row, std::move(header), {bits.bytes().begin(), bits.bytes().end()}, bits.position()};
}

/// Asks for the lines to the right of macroblock (`x`, `y`), where it begins them, to be written. The frame's memory
/// was read last by another thread, which wrote out or predicted from the picture that it held before, and a line
/// asked for as for reading would be shared with that thread's cache first and taken over only at the store.
void prefetch_following_for_writing(const Planes& planes, int x, int y) {
    // With 64-byte lines, one line spans 4 luma or 8 chroma macroblocks, so luma is requested at x
    // = 0, 4, 8 and chroma at x = 0, 8, 16.
    constexpr int kLumaPerLine = kCacheLine / 16, kChromaPerLine = kCacheLine / 8;
    if (x % kLumaPerLine == 0) prefetch_next_lines_for_writing(&planes[0].at(16 * x, 16 * y), planes[0].stride, 16);
    if (x % kChromaPerLine != 0) return;
    for (const int plane : {1, 2})
        prefetch_next_lines_for_writing(&planes[plane].at(8 * x, 8 * y), planes[plane].stride, 8);
}

}  // namespace

// On a parse error no picture is added, and `header()` has nothing to return.
Status CodedFrame::start(ByteSpan unit, HeaderHistory& history) {
    bytes_ += unit.size();
    BitReader bits(unit);
    const auto parsed = std::make_shared<PictureHeader>();
    KVX_TRY(parse_picture_header(bits, sequence_, history, *parsed));
    pictures_.emplace_back().slices.push_back(slice_at(0, parsed, bits));
    return Status::kOk;
}

void CodedFrame::add_field(ByteSpan unit) {
    bytes_ += unit.size();
    BitReader bits(unit);
    const auto parsed = std::make_shared<PictureHeader>();
    // A refused field also turns off `accepts_slices_`; otherwise its slices would be appended to
    // the field before it.
    accepts_slices_ = header().is_field() && pictures_.size() == 1 &&
                      parse_second_field_header(bits, sequence_, header(), *parsed) == Status::kOk;
    has_lost_units_ |= !accepts_slices_;
    if (accepts_slices_) pictures_.emplace_back().slices.push_back(slice_at(0, parsed, bits));
}

// `history` is taken by value, so a repeated header can't alter the caller's copy.
void CodedFrame::add_slice(ByteSpan unit, HeaderHistory history) {
    bytes_ += unit.size();
    std::vector<Picture::Slice>& slices = pictures_.back().slices;
    std::shared_ptr<const PictureHeader> current = slices.back().header;
    BitReader bits(unit);
    const int rows = sequence_.mb_height(current->is_field());
    // Addresses in a second field continue from the first: with 34 rows per field, address 40 is
    // row 6.
    const int row = static_cast<int>(bits.read(9)) - (current->second_field ? rows : 0);
    // Strictly rising rows give each slice at least one row, as it ends where the next begins.
    bool usable = accepts_slices_ && row > slices.back().first_row && row < rows;
    if (usable && bits.read_flag()) {
        const auto repeated = std::make_shared<PictureHeader>();
        repeated->second_field = current->second_field;
        usable = parse_picture_header(bits, sequence_, history, *repeated) == Status::kOk &&
                 repeated->type == current->type && repeated->fcm == current->fcm && repeated->tff == current->tff;
        current = repeated;
    }
    has_lost_units_ |= !usable;
    if (usable) slices.push_back(slice_at(row, current, bits));
}

bool CodedFrame::decode(Frame& frame) const {
    // Other threads wait for this frame, also if memory runs out.
    const auto release = [](Frame* finished) { finished->set_final_lines(Frame::kAllLines); };
    // Declared first and so destroyed last, it publishes the lines on every exit, exceptions
    // included. It doesn't free the frame.
    const std::unique_ptr<Frame, decltype(release)> guard(&frame, release);

    bool is_sound = !has_lost_units_;
    // `&=` doesn't short-circuit, so a damaged first field doesn't keep the second from being
    // decoded.
    for (const Picture& picture : pictures_) is_sound &= decode_picture(picture, frame);
    if (header().is_field() && pictures_.size() == 1) {
        PictureHeader missing = header();
        missing.second_field = true;
        conceal(missing, pictures_[0].references.forward, 0, sequence_.mb_height(true), frame);
        return false;
    }
    return is_sound;
}

bool CodedFrame::decode_picture(const Picture& picture, Frame& frame) const {
    // Shared by the picture's slices, which therefore have to be decoded in order.
    MacroblockGrid grid(sequence_.mb_width(), sequence_.mb_height(header().is_field()));
    bool is_sound = true;
    for (size_t i = 0; i < picture.slices.size(); ++i) {
        const int end_row = i + 1 < picture.slices.size() ? picture.slices[i + 1].first_row : grid.height;
        const int reached = decode_slice(picture, picture.slices[i], end_row, grid, frame);
        if (reached == end_row) continue;
        conceal(picture.header(), picture.references.forward, reached, end_row, frame);
        is_sound = false;
    }
    return is_sound;
}

int CodedFrame::decode_slice(const Picture& picture, const Picture::Slice& slice, int end_row, MacroblockGrid& grid,
                             Frame& frame) const {
    const PictureHeader& header = *slice.header;
    const Planes planes = frame.planes(header);
    BitReader bits(slice.bytes);
    bits.seek(slice.first_bit);
    grid.slice_top = slice.first_row;

    const VectorPrediction vectors(sequence_, header, grid);
    IntraPrediction intra(sequence_, header, grid);
    MotionCompensation motion(sequence_, header, picture.references);
    MacroblockParser parser(header, grid, vectors, intra, motion, bits);
    BlockDecoder blocks(sequence_, header, grid, intra, planes, bits);
    LoopFilter loop_filter(sequence_, header, grid, planes, end_row);

    // `grid.x` and `grid.y` are the cursor that the helpers read through their reference to the
    // grid.
    for (grid.y = slice.first_row; grid.y < end_row; ++grid.y) {
        for (grid.x = 0; grid.x < grid.width; ++grid.x) {
            prefetch_following_for_writing(planes, grid.x, grid.y);
            parser.parse();
            if (grid.current().intra != kAllBlocks) motion.predict(grid.current(), grid.x, grid.y, planes);
            blocks.decode_macroblock();
            // Reports the current row, so that `conceal` replaces it from its first macroblock,
            // including those already decoded.
            if (bits.overrun()) return grid.y;
            if (header.is_anchor()) frame.colocated(header, grid.index()) = vectors.colocated();
        }
        blocks.finish_row();
        const int final_rows = loop_filter.follow(grid.y);
        // Fields and B pictures publish nothing here; their lines are released when `decode` ends.
        if (header.is_anchor() && !header.is_field()) frame.set_final_lines(16 * final_rows);
    }
    return end_row;
}

void CodedFrame::conceal(const PictureHeader& header, const Reference& source, int first_row, int end_row,
                         Frame& frame) const {
    // The source may still be decoding on another thread; the guard in `decode` ends this wait.
    source.frame->wait_for_lines(Frame::kAllLines);
    const Planes from = source.frame->planes(header), to = frame.planes(header);
    for (int plane = 0; plane < 3; ++plane) {
        const int size = plane ? 8 : 16;
        for (int y = size * first_row; y < size * end_row; ++y)
            std::ranges::copy(from[plane].samples(y), to[plane].row(y));
    }
    // Resets the stored motion too, so B pictures don't derive direct vectors from macroblocks
    // that were discarded.
    for (int i = first_row * sequence_.mb_width(); i < end_row * sequence_.mb_width(); ++i)
        frame.colocated(header, i) = {};
}

}  // namespace kvx::vc1
