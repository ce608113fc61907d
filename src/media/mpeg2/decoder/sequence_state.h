// What a sequence header and the extensions after it have set up.
#pragma once

#include "media/core/status.h"
#include "media/core/stream_records.h"
#include "media/mpeg2/coding/picture_samples.h"
#include "media/mpeg2/coding/quantisation.h"

namespace kvx::mpeg2 {

class SequenceState {
public:
    /// Whether pictures of this sequence can be decoded.
    static Status check(const Sequence& sequence);

    explicit SequenceState(const Sequence& sequence);

    /// Takes in a quantiser matrix extension or a sequence scalable extension. `bits` stands behind the start code.
    void read_extension(BitReader bits);

    /// Fills in what the headers tell. The aspect is a pixel's.
    void describe(VideoStreamRecord& record) const;

    const Sequence& sequence() const { return sequence_; }
    bool is_mpeg1() const { return !sequence_.extension; }
    bool is_progressive() const { return is_mpeg1() || sequence_.extension->progressive_sequence; }
    bool is_data_partitioned() const { return data_partitioned_; }
    bool has_slice_row_extension() const { return !is_mpeg1() && sequence_.height() > kTallestShortPicture; }
    const FrameFormat& format() const { return format_; }
    double frame_rate() const;

    const QuantiserMatrix& matrix(bool intra, bool chroma) const { return matrices_[chroma][intra]; }

private:
    void load_matrix(const std::optional<CodedQuantiserMatrix>& coded, bool intra, bool chroma_only);

    Sequence sequence_;
    FrameFormat format_;
    std::array<std::array<QuantiserMatrix, 2>, 2> matrices_;
    bool data_partitioned_ = false;
};

}  // namespace kvx::mpeg2
