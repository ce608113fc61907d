// Lets a host push the bytes of an input into a demultiplexer that was written to read them from a stream.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// `inner` runs on a thread of its own. `pushData` fails with `BuffersFull` when samples must be pulled first. `pull`
/// gives the samples of all streams in order, and fails with `NoOutput` when it needs more data and after the last.
/// A failure of `inner` is reported once the samples before it have been pulled. The splitter information is empty
/// until a `pull` finds that `inner` has opened.
Ref<Demuxer> create_push_demuxer_adapter(Ref<Demuxer> inner);

}  // namespace kovix::codecs
