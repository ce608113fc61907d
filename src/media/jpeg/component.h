// The samples, and for the progressive process the coefficients, of one component of an image.
#pragma once

#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "media/jpeg/block_transform.h"
#include "media/jpeg/entropy_decoder.h"
#include "primitives/memory/cache_lines.h"
#include "primitives/memory/plane.h"

namespace kvx::jpeg {

/// Its planes cover whole minimum coded units, so they may be larger than the image.
class CJPEGColorComponent {
public:
    /// `unit_size` is the side of the samples that a data unit gives, which is less than 8 for a scaled image.
    void set_up(const FrameHeader& frame, size_t index, int unit_size);

    /// The data units that hold samples of the image: those that a scan of this component alone codes (A.2.2).
    int coded_columns() const { return coded_columns_; }
    int coded_rows() const { return coded_rows_; }
    int unit_size() const { return unit_size_; }

    /// Takes the table in force at the component's first scan.
    void begin_scan(const QuantTable& quant);
    bool was_scanned() const { return was_scanned_; }

    Block& coefficients(int column, int row) { return coefficients_[static_cast<size_t>(row) * columns_ + column]; }
    void reconstruct(const Block& block, int column, int row);

    /// Whether the sequential process may hand over blocks that are dequantised already: 8-bit samples at full size.
    bool takes_dequantised() const { return precision_ == 8 && unit_size_ == 8; }
    /// The steps of the table in force, in zigzag order.
    const ZigzagSteps& zigzag_steps() const { return zigzag_steps_; }
    /// Of a block whose coefficients lie up to zigzag position `last`. Leaves `values` zero. Inline: a call of its own
    /// took more instructions than the choice of its place.
    void reconstruct_dequantised(Block& values, int last, int column, int row) {
        const int x = column * 8, y = row * 8;
        if (column < direct_columns_ && row < direct_rows_) {
            uint8_t* const samples = direct_.data + y * direct_.stride + x;
            // A block that begins a cache line of its rows asks for the next line of each: the processor doesn't
            // follow the rows of all the components of a scan by itself, and a 1080p decode takes 7 % less time so.
            // They are asked for to be written: the picture's memory was read last by the thread that wrote the
            // picture before, and a line shared with that thread's cache would be shared first and then taken over
            // at the store.
            if (x % kCacheLine == 0) prefetch_next_lines_for_writing(samples, direct_.stride, 8);
            return idct8x8_jpeg_u8(values, last, samples, direct_.stride);
        }
        const ptrdiff_t stride = columns_ * 8;
        idct8x8_jpeg_u8(values, last, reinterpret_cast<uint8_t*>(samples_.data()) + y * stride + x, stride);
    }
    /// Turns the coefficients that progressive scans have gathered into samples.
    void reconstruct_all();
    /// Mid-grey, for a component that no scan has reached.
    void conceal();

    /// Data units wholly inside `plane` are reconstructed straight into it, where the image codes all of it; only
    /// the rest goes through the component's own samples.
    void write_directly_to(Plane<uint8_t> plane);
    /// Of the data units from the top left of that plane, which hold their samples already.
    int direct_columns() const { return direct_columns_; }
    int direct_rows() const { return direct_rows_; }

    /// Samples have 16 bits if the precision is above 8.
    template <typename Sample>
    Plane<Sample> samples() {
        return {reinterpret_cast<Sample*>(samples_.data()), columns_ * unit_size_, columns_ * unit_size_,
                rows_ * unit_size_};
    }
    bool is_wide() const { return precision_ > 8; }

private:
    int columns_ = 0, rows_ = 0;
    int coded_columns_ = 0, coded_rows_ = 0;
    int unit_size_ = 8;
    int precision_ = 8;
    bool was_scanned_ = false;
    Plane<uint8_t> direct_{};
    int direct_columns_ = 0, direct_rows_ = 0;
    QuantTable quant_{};
    ZigzagSteps zigzag_steps_{};
    std::vector<Block> coefficients_;

    /// Resizes as a vector does, from memory that is cleared where it is first touched: most of a component that is
    /// written straight into a picture never is, and costs neither memory nor time.
    class Samples {
    public:
        void resize(size_t count);
        uint16_t* data() const { return storage_.get(); }
        std::span<uint16_t> span() const { return {storage_.get(), size_}; }

    private:
        struct Release {
            void operator()(uint16_t* storage) const { std::free(storage); }
        };
        std::unique_ptr<uint16_t[], Release> storage_;
        size_t size_ = 0, capacity_ = 0;
    };
    Samples samples_;
};

}  // namespace kvx::jpeg
