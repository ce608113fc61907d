// The operations on pictures that depend on the sample type. The encoder picks one set when it starts, and is otherwise
// the same for all bit depths.
#pragma once

#include "media/h264enc/picture_coding/frame_transfer.h"
#include "media/h264enc/picture_coding/reference_planes.h"
#include "media/h264enc/picture_coding/scene_analysis.h"
#include "media/h264enc/picture_coding/slice_encoder.h"

namespace kvx::h264::enc {

struct SampleOperations {
    decltype(&enc::load_rows<uint8_t>) load_rows;
    decltype(&enc::analyse_slice<uint8_t>) analyse_slice;
    decltype(&enc::halve_picture<uint8_t>) halve_picture;
    decltype(&enc::EncodeSlice<uint8_t>) encode_slice;
    decltype(&enc::prepare_reference<uint8_t>) prepare_reference;
    decltype(&enc::store_frame<uint8_t>) store_frame;
};

template <typename Sample>
inline constexpr SampleOperations kSampleOperations = {load_rows<Sample>,         analyse_slice<Sample>,
                                                       halve_picture<Sample>,     EncodeSlice<Sample>,
                                                       prepare_reference<Sample>, store_frame<Sample>};

inline const SampleOperations& sample_operations(const PictureFormat& format) {
    return format.bytes_per_sample == 1 ? kSampleOperations<uint8_t> : kSampleOperations<uint16_t>;
}

}  // namespace kvx::h264::enc
