/*
 * Codes the macroblocks of a slice with CABAC into a growing buffer of its own, and estimates what
 * a macroblock or a part of it would cost. Both run the same syntax code through CabacElements,
 * once over an encoder and once over a counter. write() takes the macroblocks in coding order and
 * updates the history that the next ones choose contexts from; finish() then ends the slice and
 * appends its bytes to the bit writer. Estimates read the writer's history but do not change it.
 */
#include "media/h264enc/entropy/cabac_writer.h"

#include <algorithm>

#include "media/h264enc/entropy/cabac_elements.h"

namespace kvx::h264::enc {
namespace {

/// No macroblock is longer: each of 512 levels has 16 bins of at most 6 bits and 32 bypass bins.
constexpr size_t kMacroblockRoom = 12 * 1024;

template <typename Elements>
void write_macroblock(Elements& elements, const SliceSyntax& slice, const PlacedMacroblock& placed, int previous_qp) {
    if (slice.type != SliceType::kI) elements.mb_skip_flag();
    if (placed.mb.type != MacroblockType::kSkip)
        MacroblockLayer(elements, slice, placed).write(slice.qp_delta(placed.mb.qp, previous_qp));
}

}  // namespace

CabacWriter::CabacWriter(const SliceSyntax& slice, const SliceHeader& header, BitWriter& bits)
    : slice_(slice),
      bits_(bits),
      contexts_(initial_cabac_contexts(slice.type == SliceType::kI, header.cabac_init_idc, header.slice_qp)),
      history_{std::vector<MvdMagnitudes>(slice.format.mb_cols), header.slice_qp},
      bytes_(std::make_unique_for_overwrite<uint8_t[]>(2 * kMacroblockRoom)),
      room_(2 * kMacroblockRoom),
      encoder_(contexts_, bytes_.get()) {}

int CabacWriter::write(const PlacedMacroblock& placed) {
    make_room();
    // Whether a macroblock ends the slice is known only when another follows or finish() is
    // called, so its flag is coded late.
    if (started_) encoder_.carry_on();  // end_of_slice_flag of the previous macroblock
    started_ = true;

    CabacElements elements(encoder_, slice_, placed, history_);
    write_macroblock(elements, slice_, placed, history_.qp);
    // Only now, since coding this macroblock still needed the entry of the one above.
    history_.mvds[placed.column] = elements.mvd_magnitudes();
    // Without a residual the QP in force stays, whatever the macroblock holds, and the next delta
    // is taken from that.
    history_.qp_changed = placed.mb.has_residual() && placed.mb.qp != history_.qp;
    if (history_.qp_changed) history_.qp = placed.mb.qp;
    return history_.qp;
}

void CabacWriter::finish() {
    encoder_.terminate();
    // Aligned before the bytes are appended, because the arithmetic code starts on a byte
    // boundary. terminate() has already written the stop bit.
    bits_.align(true);  // cabac_alignment_one_bit
    bits_.write_bytes({bytes_.get(), encoder_.cursor()});
}

void CabacWriter::make_room() {
    const size_t used = encoder_.cursor() - bytes_.get();
    if (room_ - used >= kMacroblockRoom) return;
    std::unique_ptr<uint8_t[]> larger = std::make_unique_for_overwrite<uint8_t[]>(2 * room_);
    // Every byte is needed, as a later carry can run back into those already written.
    std::copy_n(bytes_.get(), used, larger.get());
    bytes_ = std::move(larger);
    room_ *= 2;
    // The old buffer is gone by now, so the encoder must not keep its cursor into it.
    encoder_.move_cursor(bytes_.get() + used);
}

template <typename Syntax>
int CabacEstimate::count(const PlacedMacroblock& placed, Syntax syntax) {
    // Counting adapts contexts_, so a later count starts from what this one left.
    CabacCounter counter(contexts_.data());
    CabacElements elements(counter, writer_->slice_, placed, writer_->history_);
    syntax(elements, MacroblockLayer(elements, writer_->slice_, placed));
    // Rounds to the nearest whole bit: 383 gives 1, and 384 gives 2.
    return (counter.cost() + kCostOfBit / 2) / kCostOfBit;
}

int CabacEstimate::macroblock(const PlacedMacroblock& placed) {
    return count(placed, [&](auto& elements, auto) {
        write_macroblock(elements, writer_->slice_, placed, writer_->history_.qp);
    });
}

int CabacEstimate::intra_block(const PlacedMacroblock& placed, int index) {
    return count(placed, [&](auto&, auto layer) {
        layer.intra_pred_mode(index);
        if (!placed.mb.transform_8x8)
            layer.luma_block_4x4(index);
        else if (placed.residual.luma[index / 4].significant != 0)
            layer.luma_block_8x8(index / 4);
    });
}

int CabacEstimate::intra_chroma(const PlacedMacroblock& placed) {
    return count(placed, [](auto& elements, auto layer) {
        elements.intra_chroma_pred_mode();
        layer.chroma_residual();
    });
}

}  // namespace kvx::h264::enc
