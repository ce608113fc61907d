/*
 * Sizes one component's buffers for a frame and turns its coefficient blocks into samples.
 * `set_up` comes first, since it also drops any direct plane and lets the next `begin_scan` take a
 * new table. `reconstruct` then sends a block to the caller's plane or to `samples_`, by the
 * direct unit counts.
 */
#include "media/jpeg/component.h"

#include <algorithm>
#include <new>
#include <utility>

#include "media/jpeg/block_transform.h"
#include "primitives/memory/checked_size.h"

namespace kvx::jpeg {

void CJPEGColorComponent::set_up(const FrameHeader& frame, size_t index, int unit_size) {
    const FrameComponent& factors = frame.components[index];
    columns_ = frame.mcu_columns() * factors.h;
    rows_ = frame.mcu_rows() * factors.v;
    // With a frame unit of 8, a width of 17 and `h` and `max_h` both 2, this is 34 / 16 rounded
    // up, or 3.
    coded_columns_ = ceil_div(frame.width * factors.h, frame.max_h * frame.unit_size());
    coded_rows_ = ceil_div(frame.height * factors.v, frame.max_v * frame.unit_size());
    unit_size_ = unit_size;
    precision_ = frame.precision;
    was_scanned_ = false;
    direct_ = {};
    direct_columns_ = direct_rows_ = 0;

    const size_t units = static_cast<size_t>(columns_) * rows_;
    coefficients_.assign(frame.process == Process::kProgressive ? units : 0, Block{});
    // Elements have 16 bits, so two 8-bit samples share one; rounding up covers an odd count of
    // 1x1 units.
    samples_.resize(ceil_div(units * unit_size * unit_size, is_wide() ? 1 : 2));
}

void CJPEGColorComponent::begin_scan(const QuantTable& quant) {
    if (std::exchange(was_scanned_, true)) return;
    quant_ = quant;
    zigzag_steps_ = ZigzagSteps(quant);
}

void CJPEGColorComponent::reconstruct(const Block& block, int column, int row) {
    const int x = column * unit_size_, y = row * unit_size_;
    if (is_wide()) return dequant_idct8x8_jpeg_u16(block, quant_, samples<uint16_t>().window(x, y, 8, 8));
    if (column < direct_columns_ && row < direct_rows_)
        return dequant_idct8x8_jpeg_u8(block, quant_, direct_.window(x, y, 8, 8));
    dequant_idct8x8_jpeg_u8(block, quant_, samples<uint8_t>().window(x, y, unit_size_, unit_size_));
}

void CJPEGColorComponent::reconstruct_all() {
    for (int row = 0; row < rows_; ++row)
        for (int column = 0; column < columns_; ++column) reconstruct(coefficients(column, row), column, row);
}

void CJPEGColorComponent::write_directly_to(Plane<uint8_t> plane) {
    constexpr int kUnit = 8;
    if (is_wide() || unit_size_ != kUnit || plane.width > coded_columns_ * kUnit || plane.height > coded_rows_ * kUnit)
        return;
    direct_ = plane;
    // Rounds down: a plane 20 wide gives 2 direct columns, and the third unit, which would overrun
    // it, goes to `samples_`.
    direct_columns_ = plane.width / kUnit;
    direct_rows_ = plane.height / kUnit;
}

void CJPEGColorComponent::conceal() {
    // The grey goes only to `samples_`, so no unit may still count as direct.
    direct_columns_ = direct_rows_ = 0;
    const int grey = 1 << (precision_ - 1);
    // At 8 bits both bytes of an element are set: 128 becomes 0x8080.
    std::ranges::fill(samples_.span(), is_wide() ? grey : grey << 8 | grey);
}

void CJPEGColorComponent::Samples::resize(size_t count) {
    if (count > capacity_) {
        // calloc takes fresh pages from the system for a large block, and those are zeros already.
        std::unique_ptr<uint16_t[], Release> grown(static_cast<uint16_t*>(std::calloc(count, sizeof(uint16_t))));
        if (!grown) throw std::bad_alloc();
        if (size_ > 0) std::copy_n(storage_.get(), size_, grown.get());
        storage_ = std::move(grown);
        capacity_ = count;
    } else if (count > size_) {
        // Regained elements may hold samples from an earlier, larger size; those below `size_`
        // keep their values.
        std::fill(storage_.get() + size_, storage_.get() + count, 0);
    }
    size_ = count;
}

}  // namespace kvx::jpeg
