// Writes one stream of a transport stream: a PES packet for each chunk.
#pragma once

#include <optional>

#include "media/systems/mux/chunk_writer.h"
#include "media/systems/mux/pes_header_writer.h"
#include "media/systems/mux/transport_writers.h"

namespace kvx {

class MPEG2TSChunkWriter : public MPEG2ChunkWriter {
public:
    KVX_CLASS_IDENTITY(MPEG2TSChunkWriter, MPEG2ChunkWriter);

    /// The block must outlive the writer.
    MPEG2TSChunkWriter(const MultiplexPlan& plan, const StreamPlan& stream, TransportPacketBlock& block);

    Status WriteChunk(int64_t clock, bool flush) override;

private:
    void write_headers();
    void WritePrivateHeader(size_t payload_size);
    int64_t next_clock_reference();

    TransportPacketWriter packets_;
    std::optional<systems::LpcmHeaderWriter> lpcm_header_;
    BitWriter headers_, private_header_;
    int64_t last_clock_reference_ = 0;
};

}  // namespace kvx
