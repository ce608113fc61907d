// The multiplexer of MPEG program, transport and PES streams.
#pragma once

#include <memory>

#include "api/lead_in.h"
#include "api/muxer.h"

namespace kovix::codecs {

/// Of a stream whose first `lead_in` seconds are not presented: what leaves out the frames of them that a decoder
/// doesn't need, and of MPEG audio only where `is_lead_in_exact`.
using MakeLeadInTrimmer = std::unique_ptr<LeadInTrimmer> (*)(double lead_in, bool is_lead_in_exact);

/// The container type and subtype choose the form. All times are written 0.3 s later than they are given, so that the
/// stream's clock can run ahead of them. Each stream's lead-in is left out by what `make_lead_in_trimmer` makes.
Ref<Muxer> create_mpeg2_muxer(MakeLeadInTrimmer make_lead_in_trimmer);

}  // namespace kovix::codecs
