/*
 * Creates the codecs that keep a stream's type, looked up by role because a pair of equal types
 * couldn't tell them apart. Two further functions say whether a colour or PCM conversion is
 * possible, without creating a filter.
 */
#include <initializer_list>

#include "adapters/filters/filters.h"
#include "adapters/pcm/channel_mixer.h"
#include "adapters/pcm/pcm_converter.h"
#include "adapters/presentation_order/presentation_order_filter.h"
#include "containers/mpeg/mpeg_ts_filter.h"
#include "engine/components/components.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

// Unlike the codec table there is no column for settings, so `create_filter` returns the bare
// codec.
struct FilterRow {
    FilterRole role;
    Ref<Codec> (*create)();
};

// clang-format off
constexpr std::initializer_list<FilterRow> kFilters = {
    {FilterRole::kColorFormat, create_color_format_filter},
    {FilterRole::kDeinterlace, create_deinterlace_filter},
    {FilterRole::kFrameRate, create_frame_rate_filter},
    {FilterRole::kOverlay, create_video_overlay_filter},
    {FilterRole::kPcmConverter, create_pcm_converter},
    {FilterRole::kPresentationOrder, create_presentation_order_filter},
    {FilterRole::kResize, create_video_resize_filter},
    {FilterRole::kTransportPackets, create_mpeg_ts_filter},
};
// clang-format on

}  // namespace

Ref<Codec> create_filter(FilterRole role) {
    for (const FilterRow& row : kFilters) {
        if (row.role == role) return row.create();
    }
    // Each role in `FilterRole` has a row, so this is reached only by a role added there without
    // one here.
    return nullptr;
}

bool colorFilterConverts(int from_color_format, int to_color_format) {
    return converts_color_format(from_color_format, to_color_format);
}

bool pcmConverterMixes(int from_layout, int to_layout) {
    // Only the presence of a mixer for the two layouts counts; the mixer itself is dropped.
    return Mixer7Point1::between(from_layout, to_layout).has_value();
}

}  // namespace kovix::corvana
