// A public stream as the byte sink of a media-class multiplexer.
#pragma once

#include "api/stream_writer.h"
#include "media/core/data_io.h"

namespace kovix::codecs {

/// The writer, which must outlive this object, buffers and remembers a failure that the multiplexer may have ignored.
class KvxDataWriterAdapter final : public kvx::DataWriter {
public:
    explicit KvxDataWriterAdapter(StreamWriter& writer) : writer_(writer) {}

    kvx::Status Close() override;
    kvx::Status PutData(kvx::ByteSpan bytes) override;
    size_t BlockSize() const override { return writer_.blockSize(); }
    kvx::Status SetPosition(int64_t offset, Origin origin) override;
    kvx::Status GetPosition(uint64_t& position) override;

private:
    StreamWriter& writer_;
};

}  // namespace kovix::codecs
