// Cuts the macroblocks of a VOP into video packets, and with data partitioning each packet into its three partitions
// (ISO/IEC 14496-2 6.2.5.2, 6.2.5.3).
#pragma once

#include <optional>
#include <utility>

#include "media/mpeg4/encoder/vop_context.h"

namespace kvx::mpeg4 {

class PacketWriter {
public:
    /// `bits` ends with the VOP header.
    PacketWriter(const VopContext& context, BitWriter& bits)
        : context_(context),
          bits_(bits),
          is_partitioned_(context.layer.data_partitioned && context.vop.coding_type != VopCodingType::kB),
          packet_position_(bits.position()) {}

    // Without data partitioning the three are one.
    BitWriter& first() { return bits_; }
    BitWriter& second() { return is_partitioned_ ? second_ : bits_; }
    BitWriter& texture() { return is_partitioned_ ? texture_ : bits_; }

    size_t position() const { return bits_.position() + second_.position() + texture_.position(); }
    /// The number of the packet's first macroblock.
    int packet_start() const { return packet_start_; }

    /// Calls `write()`, which codes and writes one macroblock. If that overfills the packet, it is taken back and
    /// called again at the start of a new one, where `quant` is in force.
    template <typename Write>
    void write_macroblock(int number, int quant, Write write) {
        if (std::exchange(breaks_, false)) {
            end_packet();
            start_packet(number, quant);
        }
        const std::array<size_t, 3> before = {bits_.position(), second_.position(), texture_.position()};
        write();
        if (context_.layer.resync_marker_disable || before[0] == packet_position_ ||
            position() - packet_position_ <= static_cast<size_t>(context_.settings.VideoPacketLenght))
            return;
        bits_.rewind(before[0]);
        second_.rewind(before[1]);
        texture_.rewind(before[2]);
        end_packet();
        start_packet(number, quant);
        write();
    }

    /// Where macroblock `number`, alone in its packet, is longer than a packet may be, codes and writes it anew by
    /// `recode(quant)` at quantisers coarser than `quant`, each given by the packet's header, until it fits; the next
    /// macroblock then begins a packet, which returns to the quantiser that it would have had. Tells whether it did.
    template <typename Recode>
    bool coarsen_to_fit(int number, int quant, Recode recode) {
        bool is_coarsened = false;
        for (int coarser = quant + 1; coarser <= kMaxQuant && is_overfull() && restart_packet(number, coarser);
             ++coarser) {
            recode(coarser);
            is_coarsened = true;
        }
        // The next packet's header gives the quantiser that its first macroblock is written with.
        breaks_ = is_coarsened;
        return is_coarsened;
    }

    void end_packet() {
        if (is_partitioned_) {
            bits_.write_code(context_.vop.partition_marker());
            for (BitWriter* partition : {&second_, &texture_}) {
                bits_.append(*partition);
                partition->clear();
            }
        }
        write_stuffing(bits_);
    }

private:
    /// Whether the packet holds more than its level lets a packet hold, which only a macroblock alone in it makes it.
    bool is_overfull() const {
        return !context_.layer.resync_marker_disable &&
               position() - packet_position_ > static_cast<size_t>(context_.settings.VideoPacketLenght);
    }
    /// Writes anew the header of the packet that macroblock `number` begins alone, with `quant` in force: that of a
    /// video packet, or the quantiser and the f_codes that end the VOP's header.
    bool restart_packet(int number, int quant) {
        if (packet_start_ != number || position() - packet_position_ == 0) return false;
        second_.clear();
        texture_.clear();
        if (header_position_) {
            bits_.rewind(*header_position_);
            start_packet(number, quant);
            return true;
        }
        const VopHeader& vop = context_.vop;
        const int fcodes = vop.coding_type == VopCodingType::kI ? 0 : vop.coding_type == VopCodingType::kB ? 2 : 1;
        bits_.rewind(packet_position_ - context_.layer.quant_precision - 3 * fcodes);
        bits_.write(quant, context_.layer.quant_precision);
        if (fcodes > 0) bits_.write(vop.vop_fcode_forward, 3);
        if (fcodes > 1) bits_.write(vop.vop_fcode_backward, 3);
        return true;
    }

    void start_packet(int number, int quant) {
        header_position_ = bits_.position();
        bits_.write(1, context_.vop.resync_marker_length());
        bits_.write(number, macroblock_number_bits(context_.picture.motion.count()));
        bits_.write(quant, context_.layer.quant_precision);
        bits_.write_flag(false);  // header_extension_code
        packet_position_ = bits_.position();
        packet_start_ = number;
        context_.edges.start_segment();
    }

    const VopContext& context_;
    BitWriter& bits_;
    BitWriter second_;
    BitWriter texture_;
    bool is_partitioned_;
    size_t packet_position_;
    std::optional<size_t> header_position_;  ///< Of the packet's header, where it has one apart from the VOP's.
    int packet_start_ = 0;
    bool breaks_ = false;
};

}  // namespace kvx::mpeg4
