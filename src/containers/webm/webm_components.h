// WebM with VP8 and Vorbis. The three header packets of a Vorbis track are its first samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "api/demuxer.h"
#include "api/muxer.h"

namespace kovix::codecs {

/// "webm-demuxer". Tracks of other codecs are not listed, and Matroska files are refused.
Ref<Demuxer> create_webm_demuxer();

/// "webm-muxer". The output must be able to seek.
Ref<Muxer> create_webm_muxer();

/// The document type that the EBML header at the start of a Matroska or WebM file names, such as "matroska", as a
/// message may show it; empty where the header or its DocType element isn't within the bytes.
std::string ebml_document_type(std::span<const uint8_t> head);

}  // namespace kovix::codecs
