// Cuts the macroblocks of a VOP into video packets, and with data partitioning each packet into its three partitions
// (ISO/IEC 14496-2 6.2.5.2, 6.2.5.3).
#pragma once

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
    void start_packet(int number, int quant) {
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
    int packet_start_ = 0;
};

}  // namespace kvx::mpeg4
