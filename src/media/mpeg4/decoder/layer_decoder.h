// Decodes the VOPs of one video object layer: their time line, their references, and static sprites.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "media/h26x/decoding/picture_decoder_base.h"
#include "media/h26x/macroblock/block_edges.h"
#include "media/mpeg4/headers/vop_clock.h"
#include "media/mpeg4/tools/progress.h"
#include "media/mpeg4/tools/vop_predictor.h"
#include "media/video/workers.h"
#include "primitives/memory/spares.h"

namespace kvx::mpeg4 {

/// The headers are read in stream order on the caller's thread. With more than one thread the coded VOPs are decoded
/// as tasks of the workers, several pictures at a time: each macroblock waits for the rows of its references that its
/// vectors can reach, so the pictures are the same as on one thread.
class LayerDecoder {
public:
    LayerDecoder();
    LayerDecoder(const LayerDecoder&) = delete;
    LayerDecoder& operator=(const LayerDecoder&) = delete;
    ~LayerDecoder();

    /// 0 stands for one thread for each processor.
    void use_threads(int thread_count);
    /// Forgets the stream.
    void clear();

    /// Whether the decoder has all the tools that `layer` uses.
    static bool supports(const VideoObjectLayer& layer);

    /// A layer header that repeats the size and the kind of sprite keeps the references.
    void set_layer(const VideoObjectLayer& layer);
    const std::optional<VideoObjectLayer>& layer() const { return layer_; }
    bool top_field_first() const { return top_field_first_; }

    // Both take what follows the start code. A VOP needs a layer.
    void parse_group_of_vop(BitReader& bits) { clock_.read_group_of_vop(bits); }
    /// The picture may still be decoding when it is in `output`. Gives why the stream is refused, if it is.
    std::optional<std::string> decode_vop(ByteSpan unit, h26x::OutputQueue& output, h26x::SkipControl& skip_control);

    /// After a seek: VOPs are dropped up to the next intra one.
    void restart();

    int thread_count() const { return workers_->thread_count(); }
    /// How many pictures are being decoded.
    int pictures_in_flight();
    bool is_decoded(const h26x::Picture& picture) const;
    void wait_until_decoded(const h26x::Picture& picture) const;
    /// Waits for every picture.
    void finish();

private:
    struct Job;

    /// For the pictures that it has decoded; a new one counts as complete.
    Progress& progress_of(const h26x::Picture& picture);
    const Progress* find_progress(const h26x::Picture& picture) const;
    /// Decodes the VOP on the workers, and holds its pictures until it is done.
    void start_job(ByteSpan unit, size_t bit_position, const VopHeader& vop, const VopReferences& references,
                   const h26x::PictureRef& picture, h26x::PictureRef past, h26x::PictureRef future);
    void retire_jobs();
    std::unique_ptr<h26x::BlockEdgeStore> take_edges();

    /// Why the stream is refused, if `vop`, of `bytes`, is the first to stand for the layer's size and can't code it.
    std::optional<std::string> refusal_of_size(const VopHeader& vop, size_t bytes);
    void decode_backed_vop(ByteSpan unit, BitReader& bits, const VopHeader& vop, int64_t ticks,
                           const VopClock& clock_before, h26x::OutputQueue& output, h26x::SkipControl& skip_control);
    h26x::PictureRef new_picture(const VopHeader& vop, int64_t ticks);
    void decode_reference(ByteSpan unit, const BitReader& bits, const VopHeader& vop, int64_t ticks,
                          h26x::OutputQueue& output);
    void decode_b_vop(ByteSpan unit, const BitReader& bits, const VopHeader& vop, int64_t ticks,
                      h26x::OutputQueue& output);
    void decode_sprite(BitReader& bits, const VopHeader& vop);
    void show_sprite(const VopHeader& vop, int64_t ticks, h26x::OutputQueue& output);

    std::optional<VideoObjectLayer> layer_;
    bool size_is_backed_ = false;  ///< By a VOP whose bytes can code it.
    h26x::PicturePool pool_;
    h26x::PictureRef earlier_;  ///< The last two references; or the last picture shown, and its static sprite.
    h26x::PictureRef latest_;
    bool waits_for_intra_ = false;
    bool top_field_first_ = true;

    VopClock clock_;
    int64_t frame_period_ = 0;  ///< In ticks, as the first B-VOP shows it.
    std::optional<int64_t> last_b_ticks_;
    int latest_f_code_ = 1;  ///< vop_fcode_forward of `latest_`, if it is a P-VOP.

    std::deque<std::unique_ptr<Job>> jobs_;  ///< In stream order.
    std::vector<std::pair<const h26x::Picture*, std::unique_ptr<Progress>>> progress_;
    std::mutex edges_mutex_;
    Spares<std::unique_ptr<h26x::BlockEdgeStore>> spare_edges_;
    std::unique_ptr<Workers> workers_ = std::make_unique<Workers>(1);  ///< Last: its tasks use the rest.
};

}  // namespace kvx::mpeg4
