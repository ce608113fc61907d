// Mid/side and intensity stereo of layer III (ISO/IEC 11172-3, 2.4.3.4.9; ISO/IEC 13818-3, 2.4.3.2).
#pragma once

#include "media/audio/mpeg/decoder/main_data.h"

namespace kvx::mpa {

/// Turns the two coded channels of a joint-stereo granule into left and right.
void undo_joint_stereo(const FrameHeader& header, const BandTables& tables, GranuleChannel& left,
                       GranuleChannel& right);

}  // namespace kvx::mpa
