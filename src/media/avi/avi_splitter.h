// Reads AVI files by their index, original or OpenDML, or by walking their chunks where the index is missing or cut.
#pragma once

#include "media/avi/avi_header.h"
#include "media/index/index_splitter.h"

namespace kvx {

/// AVI stores no presentation times: pictures are stamped in the order of decoding. RGB pictures come top down.
class AVISplitter : public IndexSplitter {
public:
    KVX_CLASS_IDENTITY(AVISplitter, IndexSplitter);

protected:
    Status ReadIndex() override;
    void ProcessSample(uint32_t track, const IndexEntry& entry, std::vector<uint8_t>& sample) override;

private:
    avi::Header header_;
};

}  // namespace kvx
