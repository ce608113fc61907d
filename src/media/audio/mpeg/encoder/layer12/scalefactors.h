// Chooses the scalefactors of layers I and II (ISO/IEC 11172-3, C.1.5.1.4 and C.1.5.2.5).
#pragma once

#include "media/audio/mpeg/subband_coding.h"

namespace kvx::mpa {

/// The smallest scalefactor above `magnitude`.
int scalefactor_index(float magnitude);

/// One for each subband and part.
void find_scalefactors(SubbandChannel& channel, int parts);

/// Lets parts with similar scalefactors share the larger one, and sets scfsi.
void merge_scalefactors(SubbandChannel& channel);

/// Turns the samples into fractions of their scalefactors.
void divide_by_scalefactors(SubbandChannel& channel, int parts);

}  // namespace kvx::mpa
