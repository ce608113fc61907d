// The numbers by which a slice header names reference pictures (8.2.4.1).
#pragma once

#include "media/h264dec/pictures/decoded_picture_buffer.h"

namespace kvx::h264 {

/// A frame of the buffer, or one of its fields. `stored` is null for a picture that isn't there.
struct StoredPicture {
    StoredFrame* stored = nullptr;
    Structure structure = Structure::kFrame;

    bool operator==(const StoredPicture&) const = default;
};

constexpr Structure structure_of(const SliceHeader& header) {
    return header.field_pic_flag ? field_of_parity(header.bottom_field_flag) : Structure::kFrame;
}

/// The buffer as the current picture sees it.
class PictureNumbers {
public:
    PictureNumbers(std::list<StoredFrame>& frames, const Sps& sps, const SliceHeader& header)
        : frames_(frames),
          structure_(structure_of(header)),
          frame_num_(header.frame_num),
          max_frame_num_(sps.max_frame_num()) {}

    std::list<StoredFrame>& frames() const { return frames_; }
    Structure structure() const { return structure_; }
    bool is_field() const { return structure_ != Structure::kFrame; }

    /// CurrPicNum and MaxPicNum
    int current() const { return is_field() ? 2 * frame_num_ + 1 : frame_num_; }
    int limit() const { return is_field() ? 2 * max_frame_num_ : max_frame_num_; }

    int frame_num_wrap(const StoredFrame& stored) const {
        return stored.frame_num > frame_num_ ? stored.frame_num - max_frame_num_ : stored.frame_num;
    }

    /// The short-term picture with this PicNum, or the long-term picture with this LongTermPicNum.
    StoredPicture find(Marking kind, int number) const {
        // Among fields, odd numbers have the current parity.
        const Structure structure =
            is_field() ? field_of_parity(parity_of(structure_) ^ (~number & 1)) : Structure::kFrame;
        for (StoredFrame& stored : frames_) {
            const int own = kind == Marking::kShortTerm ? frame_num_wrap(stored) : stored.long_term_frame_idx;
            if (stored.is(kind, structure) && own == number >> is_field()) return {&stored, structure};
        }
        return {};
    }

private:
    std::list<StoredFrame>& frames_;
    Structure structure_;
    int frame_num_;
    int max_frame_num_;
};

}  // namespace kvx::h264
