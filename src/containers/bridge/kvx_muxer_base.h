// Puts a media-class multiplexer behind the public multiplexer interface.
#pragma once

#include <memory>
#include <optional>

#include "api/muxer_base.h"
#include "containers/bridge/kvx_data_writer.h"
#include "media/core/muxer.h"

namespace kovix::codecs {

/// An adapter gives its name and `createMuxer`. Every input must be audio or video. When the last has ended, the
/// multiplexer is flushed and closed.
class KvxMuxerBase : public MuxerBase {
protected:
    using MuxerBase::MuxerBase;

    virtual std::unique_ptr<kvx::Muxer> createMuxer() = 0;
    /// `params` has the system type, a record for each input and the writer. A multiplexer that needs more gets it
    /// here. A failure that the hook records with `fail` and its reason is kept in place of the status's.
    virtual kvx::Status initMuxer(kvx::Muxer& muxer, kvx::MuxerParams& params) { return muxer.Init(&params); }

    /// Hands the sample on as one unit, and consumes it.
    bool writeSample(MediaSample& sample, int input_index) override;
    /// For an adapter that overrides `writeSample`: hands on one unit and reports the outcome.
    bool putData(kvx::MediaData& unit, int input_index);
    /// Ends the input at the multiplexer.
    bool endInput(int input_index) override;

private:
    bool startOutput(const MuxerParams* params, Metadata* metadata) final;
    bool finishOutput() final;
    void releaseOutput() final;

    std::optional<KvxDataWriterAdapter> data_writer_;
    std::unique_ptr<kvx::Muxer> muxer_;
};

}  // namespace kovix::codecs
