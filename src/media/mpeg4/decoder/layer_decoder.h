// Decodes the VOPs of one video object layer: their time line, their references, and static sprites.
#pragma once

#include "media/h26x/decoding/picture_decoder_base.h"
#include "media/h26x/macroblock/block_edges.h"
#include "media/mpeg4/tools/vop_predictor.h"

namespace kvx::mpeg4 {

class LayerDecoder {
public:
    /// Whether the decoder has all the tools that `layer` uses.
    static bool supports(const VideoObjectLayer& layer);

    /// A layer header that repeats the size and the kind of sprite keeps the references.
    void set_layer(const VideoObjectLayer& layer);
    const std::optional<VideoObjectLayer>& layer() const { return layer_; }
    bool top_field_first() const { return top_field_first_; }

    // Both take what follows the start code. A VOP needs a layer.
    void parse_group_of_vop(BitReader& bits);
    void decode_vop(BitReader& bits, h26x::OutputQueue& output, h26x::SkipControl& skip_control);

    /// After a seek: VOPs are dropped up to the next intra one.
    void restart();

private:
    int64_t advance_clock(const VopHeader& vop);
    h26x::PictureRef new_picture(const VopHeader& vop, int64_t ticks);
    void decode_reference(BitReader& bits, const VopHeader& vop, int64_t ticks, h26x::OutputQueue& output);
    void decode_b_vop(BitReader& bits, const VopHeader& vop, int64_t ticks, h26x::OutputQueue& output);
    void decode_sprite(BitReader& bits, const VopHeader& vop);
    void show_sprite(const VopHeader& vop, int64_t ticks, h26x::OutputQueue& output);

    std::optional<VideoObjectLayer> layer_;
    h26x::PicturePool pool_;
    h26x::BlockEdgeStore edges_;
    h26x::PictureRef earlier_;  ///< The last two references; or the last picture shown, and its static sprite.
    h26x::PictureRef latest_;
    bool waits_for_intra_ = false;
    bool top_field_first_ = true;

    int64_t second_ = 0;          ///< The whole second of the last reference or group,
    int64_t earlier_second_ = 0;  ///< and that from which B-VOPs count.
    int64_t frame_period_ = 0;    ///< In ticks, as the first B-VOP shows it.
    std::optional<int64_t> last_b_ticks_;
};

}  // namespace kvx::mpeg4
