#include "adapters/pictures/bmp_run_lengths.h"

#include <algorithm>

#include "primitives/memory/checked_size.h"

namespace kovix::codecs::image {
namespace {

/// What may follow a count of 0. Any greater value is the length of a literal.
enum Escape { kEndOfLine = 0, kEndOfPicture = 1, kDelta = 2 };

/// The position in the picture. Pixels that pass the end of a row go on in the next.
class Pen {
public:
    explicit Pen(kvx::Plane<uint8_t> indices) : indices_(indices) {}

    bool is_inside() const { return y_ < indices_.height; }

    void put(uint8_t index) {
        if (!is_inside()) return;
        indices_.at(x_++, y_) = index;
        has_just_wrapped_ = x_ == indices_.width;
        if (has_just_wrapped_) startNextRow();
    }

    void endLine() {
        if (!has_just_wrapped_) startNextRow();
        has_just_wrapped_ = false;
    }

    void move(int columns, int rows) {
        x_ = (x_ + columns) % indices_.width;
        y_ += rows;
        has_just_wrapped_ = false;
    }

private:
    void startNextRow() {
        x_ = 0;
        ++y_;
    }

    kvx::Plane<uint8_t> indices_;
    int x_ = 0;
    int y_ = 0;
    bool has_just_wrapped_ = false;
};

/// The index that `byte` gives the pixel at `position` of a run or a literal.
uint8_t index_in(uint8_t byte, int bits, size_t position) {
    return bits == 8 ? byte : position % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

void put_literal(kvx::ByteCursor& data, size_t count, int bits, Pen& pen) {
    const size_t per_byte = 8 / bits;
    const size_t size = kvx::ceil_div<size_t>(count, per_byte);
    const kvx::ByteSpan bytes = data.rest();
    for (size_t i = 0; i < std::min(count, bytes.size() * per_byte); ++i)
        pen.put(index_in(bytes[i / per_byte], bits, i));
    data.skip(size + size % 2);
}

}  // namespace

void expand_run_lengths(kvx::ByteCursor data, int bits, kvx::Plane<uint8_t> indices) {
    Pen pen(indices);
    while (pen.is_inside() && data.remaining() >= 2) {
        const uint8_t count = data.u8();
        const uint8_t value = data.u8();
        if (count > 0) {
            for (size_t i = 0; i < count; ++i) pen.put(index_in(value, bits, i));
        } else if (value == kEndOfLine) {
            pen.endLine();
        } else if (value == kEndOfPicture) {
            return;
        } else if (value == kDelta) {
            const uint8_t columns = data.u8();
            pen.move(columns, data.u8());
        } else {
            put_literal(data, value, bits, pen);
        }
    }
}

}  // namespace kovix::codecs::image
