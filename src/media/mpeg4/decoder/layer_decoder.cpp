/*
 * Turns the VOPs of a layer into pictures in an output queue. decode_vop() reads the header and
 * moves the clock on the caller's thread, checks the declared size against the bytes, and hands
 * over to the path for sprites, references or B-VOPs. The last two queue a coded picture while its
 * task may still run on a worker. What ties them together is the Progress kept by each picture's
 * address: a later task waits on it for its references, and a caller for its output. Jobs hold the
 * pictures until the caller's thread retires them, so finish() has to come before anything that
 * running tasks use is taken away.
 */
#include "media/mpeg4/decoder/layer_decoder.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "media/mpeg4/decoder/vop_decoder.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;
using enum VopCodingType;

// Copies just the macroblocks that a Coverage of `to` counts as missing. Both pictures need the
// same size, as a position in one is used in the other.
void copy_samples(const Picture& from, Picture& to) {
    Coverage(to).for_each_missing(
        [&](MacroblockPosition at) { copy_macroblock(from.macroblock(at), to.macroblock(at)); });
}

// A zero in a coded matrix ends the list, and the last weight before it fills the rest; a zero in
// front leaves no weight to repeat. A layer without the matrix passes.
bool has_valid_weights(const std::optional<CodedQuantMatrix>& matrix) {
    return !matrix || matrix->front() != 0;
}

/// Until a VOP has backed the size that the layer declares, no picture of more macroblocks than 4096x2304 pixels have
/// is made from fewer bytes than its macroblocks take: a few bytes under a damaged layer header must not become
/// gigabytes of pictures. Once one has, a later VOP that damage cut short costs only its own picture.
constexpr int64_t kPlausibleMacroblocks = 256 * 144;

// The fewest bits that code a macroblock (ISO/IEC 14496-2 6.2.6). In an I-VOP: mcbpc, 1 bit at the least (Table
// B-6), ac_pred_flag, and cbpy, 2 bits at the least (Table B-8); the DC coefficients only add to it. In a P-VOP or an
// S-VOP: not_coded. A B-VOP may code every macroblock in no bits, but has references of the same size behind it.
constexpr int kLeastIntraMacroblockBits = 4, kLeastPredictedMacroblockBits = 1;

}  // namespace

// What one task needs, as its own copy or reference, since the caller may read the next headers
// while it runs. `references` has bare pointers, which `past` and `future` keep alive.
struct LayerDecoder::Job {
    VideoObjectLayer layer;
    VopHeader vop;
    std::vector<uint8_t> unit;
    size_t bit_position;
    VopReferences references;
    VopSchedule schedule;
    Progress* progress;
    std::unique_ptr<BlockEdgeStore> edges;
    /// The task touches none of these, so that the caller's thread is the only one to let go of pictures.
    PictureRef picture, past, future;

    // Runs on a worker and starts at the bit behind the VOP header. No exception may leave the
    // decoding: the progress has to reach complete in the end, or whoever waits on this picture
    // would wait for ever.
    void run(LayerDecoder& decoder) {
        try {
            BitReader bits(unit);
            bits.seek(bit_position);
            // A view of the job's own copy, as the caller's bytes may be gone by now.
            schedule.bytes = unit;
            VopDecoder(layer, vop, references, *picture, *edges, schedule).decode(bits);
        } catch (...) {
            // Only memory can run out here; what the picture has by then is all it gets.
            picture->damaged = true;
        }
        {
            // Several workers give stores back while the caller's thread takes some. The block
            // ends the lock, and the use of the decoder, before the progress is advanced.
            const std::lock_guard lock(decoder.edges_mutex_);
            decoder.spare_edges_.put_back(std::move(edges));
        }
        // The last that the task does: after this the job may be gone.
        progress->advance(Progress::kComplete);
    }
};

LayerDecoder::LayerDecoder() = default;

// Running tasks still lock edges_mutex_ and put their stores into spare_edges_, so they have to
// end before the members go.
LayerDecoder::~LayerDecoder() {
    finish();
}

void LayerDecoder::use_threads(int thread_count) {
    finish();
    workers_ = std::make_unique<Workers>(thread_count);
}

// finish() comes first: it empties progress_, whose keys are addresses of pictures from the pool
// replaced here. The threads and the spare edge stores stay for the next stream.
void LayerDecoder::clear() {
    finish();
    layer_.reset();
    size_is_backed_ = false;
    pool_ = {};
    earlier_ = latest_ = nullptr;
    waits_for_intra_ = false;
    top_field_first_ = true;
    clock_.reset();
    frame_period_ = 0;
    last_b_ticks_.reset();
    latest_f_code_ = 1;
}

// Jobs leave in stream order, so one that is done behind one still running counts too.
int LayerDecoder::pictures_in_flight() {
    retire_jobs();
    return static_cast<int>(jobs_.size());
}

// A picture without an entry has no task: it was filled on the caller's thread, or finish() has
// cleared the entries.
bool LayerDecoder::is_decoded(const Picture& picture) const {
    const Progress* progress = find_progress(picture);
    return !progress || progress->complete();
}

void LayerDecoder::wait_until_decoded(const Picture& picture) const {
    if (const Progress* progress = find_progress(picture)) progress->wait(Progress::kComplete);
}

// The order matters: tasks hold bare pointers to their jobs and to entries of progress_, so both
// may go only after the wait.
void LayerDecoder::finish() {
    workers_->wait();
    jobs_.clear();
    progress_.clear();
}

// Compares addresses, not contents: a picture object that is used again finds the entry from
// before, which start_job() restarts.
const Progress* LayerDecoder::find_progress(const Picture& picture) const {
    for (const auto& [known, progress] : progress_)
        if (known == &picture) return progress.get();
    return nullptr;
}

// An entry stays until finish(). Each Progress has its own allocation, so the pointers in jobs
// stay good when the vector grows. The cast is allowed because the object itself was made
// non-const.
Progress& LayerDecoder::progress_of(const Picture& picture) {
    if (const Progress* progress = find_progress(picture)) return const_cast<Progress&>(*progress);
    return *progress_.emplace_back(&picture, std::make_unique<Progress>()).second;
}

std::unique_ptr<BlockEdgeStore> LayerDecoder::take_edges() {
    const std::lock_guard lock(edges_mutex_);
    return spare_edges_.take([] { return std::make_unique<BlockEdgeStore>(); });
}

// Stops at the first job still running: with the first done, the second running and the third
// done, only the first goes.
void LayerDecoder::retire_jobs() {
    while (!jobs_.empty() && jobs_.front()->progress->complete()) jobs_.pop_front();
}

void LayerDecoder::start_job(ByteSpan unit, size_t bit_position, const VopHeader& vop, const VopReferences& references,
                             const PictureRef& picture, PictureRef past, PictureRef future) {
    retire_jobs();
    // Null where there is no reference or it is complete already, so that the task has nothing to
    // wait for.
    const auto progress_if_running = [&](const Picture* reference) -> const Progress* {
        const Progress* progress = reference ? find_progress(*reference) : nullptr;
        return progress && !progress->complete() ? progress : nullptr;
    };
    auto job = std::make_unique<Job>(Job{
        .layer = *layer_,
        .vop = vop,
        .unit = {unit.begin(), unit.end()},
        .bit_position = bit_position,
        .references = references,
        .schedule = {.past = progress_if_running(references.past),
                     .future = progress_if_running(references.future),
                     .reach = VopDecoder::reach_of(vop, latest_f_code_)},
        .progress = &progress_of(*picture),
        .edges = take_edges(),
        .picture = picture,
        .past = std::move(past),
        .future = std::move(future),
    });
    // No VOP refers to a B-VOP's picture, so its decoder gets no progress to report row by row;
    // run() still marks the whole as complete.
    if (vop.coding_type != kB) job->schedule.progress = job->progress;
    // The entry counts as complete so far, whether it is new or left from an earlier use of the
    // picture. Without a restart before the task begins, a VOP that refers to this picture would
    // not wait for it.
    job->progress->restart();
    // The job stands at one address on the heap however the deque changes, and is let go only when
    // its progress is complete, so the task can keep a reference.
    Job& started = *jobs_.emplace_back(std::move(job));
    workers_->start([this, &started] { started.run(*this); });
}

bool LayerDecoder::supports(const VideoObjectLayer& layer) {
    const Sprite& sprite = layer.sprite;
    const bool estimates_complexity = layer.complexity_estimation.bidirectional > 0;
    if (sprite.mode == SpriteMode::kGmc && (sprite.no_of_warping_points > 3 || sprite.brightness_change)) return false;
    // The lowest bit of the two coordinates together is set where either is odd: 3 and 4 give 7
    // and are refused, 2 and 4 give 6 and pass.
    if (sprite.mode == SpriteMode::kStatic &&
        (sprite.low_latency || estimates_complexity || (sprite.left_coordinate | sprite.top_coordinate) & 1))
        return false;
    return layer.chroma_format == 1 && !layer.not_8_bit && !layer.reduced_resolution_vop_enable && !layer.scalability &&
           has_valid_weights(layer.intra_quant_mat) && has_valid_weights(layer.nonintra_quant_mat);
}

// Another size or kind of sprite ends prediction from the pictures so far, and a VOP has to back
// the new size again. Any other change just replaces the header, as running tasks have their own
// copy of the old one.
void LayerDecoder::set_layer(const VideoObjectLayer& layer) {
    if (layer_ &&
        (layer.width != layer_->width || layer.height != layer_->height || layer.sprite.mode != layer_->sprite.mode)) {
        finish();
        earlier_ = latest_ = nullptr;
        size_is_backed_ = false;
    }
    layer_ = layer;
}

// Tasks in flight go on, since their jobs hold the pictures they need.
void LayerDecoder::restart() {
    earlier_ = latest_ = nullptr;
    waits_for_intra_ = true;
    clock_.reset();
}

std::optional<std::string> LayerDecoder::decode_vop(ByteSpan unit, OutputQueue& output, SkipControl& skip_control) {
    BitReader bits(unit);
    const std::optional<VopHeader> vop = parse_vop_header(bits, *layer_);
    if (!vop) {
        output.add_lost();
        return std::nullopt;
    }
    output.set_ticks_per_second(layer_->vop_time_increment_resolution);
    // Kept for an uncoded VOP that turns out to be a placeholder, which must not move the time
    // line.
    const VopClock clock_before = clock_;
    // Moved on for a VOP that is dropped below too, as the times of later ones build on it.
    const int64_t ticks = clock_.advance(*vop, *layer_);
    if (waits_for_intra_ && vop->coding_type != kI) return std::nullopt;
    waits_for_intra_ = false;
    if (std::optional<std::string> refusal = refusal_of_size(*vop, unit.size())) return refusal;
    decode_backed_vop(unit, bits, *vop, ticks, clock_before, output, skip_control);
    return std::nullopt;
}

std::optional<std::string> LayerDecoder::refusal_of_size(const VopHeader& vop, size_t bytes) {
    // An uncoded VOP may pass: as long as no size is backed there is no latest_ either, so
    // decode_backed_vop() makes no picture of it.
    if (size_is_backed_ || !vop.vop_coded || vop.coding_type == kB) return std::nullopt;
    // The I-VOP of a static sprite codes the sprite, which has a size of its own.
    const bool codes_sprite = vop.coding_type == kI && layer_->sprite.mode == SpriteMode::kStatic;
    const int width = codes_sprite ? layer_->sprite.width : layer_->width;
    const int height = codes_sprite ? layer_->sprite.height : layer_->height;
    // Sizes round up to whole macroblocks: 1920x1080 gives 120 * 68 = 8160.
    const int64_t macroblocks = int64_t{(width + 15) / 16} * ((height + 15) / 16);
    const int least_bits = vop.coding_type == kI ? kLeastIntraMacroblockBits : kLeastPredictedMacroblockBits;
    // An I-VOP of 1000 bytes could code 8 * 1000 / 4 = 2000 macroblocks, so the limit is the
    // plausible 36864. A layer of 8192x8192 has 512 * 512 = 262144 and is refused; it would take
    // an I-VOP of 131072 bytes to back it.
    if (macroblocks > std::max(kPlausibleMacroblocks, 8 * int64_t(bytes) / least_bits)) {
        return std::string(vop.coding_type == kI ? "An intra" : "A predicted") + " VOP of " + std::to_string(bytes) +
               " bytes can't code the " + std::to_string(width) + "x" + std::to_string(height) + " pixels (" +
               std::to_string(macroblocks) + " macroblocks) that its video object layer declares: each macroblock " +
               "takes at least " + std::to_string(least_bits) + (least_bits == 1 ? " bit." : " bits.");
    }
    size_is_backed_ = true;
    return std::nullopt;
}

void LayerDecoder::decode_backed_vop(ByteSpan unit, BitReader& bits, const VopHeader& vop, int64_t ticks,
                                     const VopClock& clock_before, OutputQueue& output, SkipControl& skip_control) {
    // An uncoded VOP repeats a picture only at a time of its own. With references at 10 and 40 and
    // the last B-VOP at 20, one at 20 is a placeholder, while a P-VOP at 50 repeats the reference
    // at 40.
    if (vop.vop_coded) {
        top_field_first_ = vop.top_field_first;
    } else if (!latest_ || ticks == latest_->ticks || (earlier_ && ticks == earlier_->ticks) ||
               ticks == last_b_ticks_) {
        // It only keeps the place of a VOP that shared a unit with another.
        clock_ = clock_before;
        return output.add_placeholder();
    }
    // A coded I-VOP brings the sprite and puts nothing into `output`; other VOPs show a view of
    // it.
    if (layer_->sprite.mode == SpriteMode::kStatic) {
        finish();
        if (vop.vop_coded && vop.coding_type == kI) return decode_sprite(bits, vop);
        return show_sprite(vop, ticks, output);
    }
    if (vop.coding_type != kB) return decode_reference(unit, bits, vop, ticks, output);
    // The first B-VOPs of a stream that was cut lack their past reference.
    if (!earlier_) return output.add_skipped_b(ticks);
    // No later picture depends on a B-VOP's, so it can be left out when output falls behind.
    if (!skip_control.skips_next_b_picture()) decode_b_vop(unit, bits, vop, ticks, output);
}

PictureRef LayerDecoder::new_picture(const VopHeader& vop, int64_t ticks) {
    // Indexed by vop_coding_type, in the order I, P, B, S; an S-VOP counts as P.
    constexpr FrameType kTypes[] = {FrameType::kI, FrameType::kP, FrameType::kB, FrameType::kP};
    PictureRef picture = pool_.acquire(layer_->width, layer_->height);
    picture->type = kTypes[static_cast<int>(vop.coding_type)];
    picture->ticks = ticks;
    picture->quant = vop.vop_quant;
    return picture;
}

void LayerDecoder::decode_reference(ByteSpan unit, const BitReader& bits, const VopHeader& vop, int64_t ticks,
                                    OutputQueue& output) {
    // The references move up by one, so that the B-VOPs that follow lie between earlier_ and
    // latest_. A first VOP gets a blank past, but earlier_ stays null, by which its B-VOPs are
    // known to lack a reference.
    earlier_ = latest_;
    PictureRef past = latest_ ? latest_ : pool_.acquire_blank(layer_->width, layer_->height);
    const PictureRef picture = new_picture(vop, ticks);
    if (vop.vop_coded) {
        const VopReferences references = {.past = past.get()};
        start_job(unit, bits.position(), vop, references, picture, std::move(past), nullptr);
    } else {
        // The copy is made on this thread, so the past picture has to be complete.
        wait_until_decoded(*past);
        copy_samples(*past, *picture);
        picture->motion.fill({.not_coded = true});
        // Vectors of later VOPs may point beyond the edges, into the borders.
        picture->samples.extend_borders();
    }
    constexpr int kMostFCode = 7;
    // Set only after start_job(), which thus gets the code of the reference before for a P-VOP,
    // and that of the future reference for a B-VOP. An S-VOP counts with the largest code, since
    // its global motion comes from the warp, not from vectors that vop_fcode_forward bounds.
    latest_f_code_ = !vop.vop_coded || vop.coding_type == kI ? 1
                     : vop.coding_type == kS                 ? kMostFCode
                                                             : vop.vop_fcode_forward;
    output.add_reference(latest_ = picture);
}

void LayerDecoder::decode_b_vop(ByteSpan unit, const BitReader& bits, const VopHeader& vop, int64_t ticks,
                                OutputQueue& output) {
    VopReferences references = {.past = earlier_.get(), .future = latest_.get()};
    // The distances from the past reference to this VOP and to the future one: references at 100
    // and 400 and a B-VOP at 200 give 100 and 300. A time not after the past counts as 1; one not
    // in front of the future leaves both as they were.
    if (const int64_t trb = std::max<int64_t>(ticks - earlier_->ticks, 1); trb < latest_->ticks - earlier_->ticks) {
        references.trb = trb;
        references.trd = latest_->ticks - earlier_->ticks;
    }
    // The first B-VOP's distance is taken for the period, and taken anew when the stored one no
    // longer fits between the two references.
    if (frame_period_ == 0 || frame_period_ >= references.trd) frame_period_ = references.trb;
    references.frame_period = frame_period_;

    const PictureRef picture = new_picture(vop, ticks);
    if (vop.vop_coded) {
        start_job(unit, bits.position(), vop, references, picture, earlier_, latest_);
    } else {
        wait_until_decoded(*earlier_);
        copy_samples(*earlier_, *picture);
    }
    last_b_ticks_ = ticks;
    output.add_immediate(picture);
}

// Works on the caller's thread. latest_ holds the sprite from here on, while earlier_ stays the
// last picture shown, for an uncoded VOP to repeat.
void LayerDecoder::decode_sprite(BitReader& bits, const VopHeader& vop) {
    const PictureRef blank = pool_.acquire_blank(layer_->sprite.width, layer_->sprite.height);
    latest_ = pool_.acquire_blank(blank->width, blank->height);
    VopDecoder(*layer_, vop, {.past = blank.get()}, *latest_, *take_edges()).decode(bits);
}

// 7.8.6
void LayerDecoder::show_sprite(const VopHeader& vop, int64_t ticks, OutputQueue& output) {
    if (!latest_) return output.add_lost();
    if (!vop.vop_coded && earlier_) return output.add_immediate(earlier_);
    const PictureRef picture = new_picture(vop, ticks);
    const GmcWarpSpec warp(warp_parameters(*layer_, vop));
    const PaddedPicture& sprite = latest_->samples;
    // The warp may fetch from anywhere in the sprite, so the windows span all of it and not the
    // layer's size. Chroma halves it rounded up: 721 gives 361.
    const int width = latest_->width, height = latest_->height;
    warp.warp_luma(sprite.plane(0).window(0, 0, width, height), picture->samples.plane(0), 0, 0);
    for (const int plane : {1, 2})
        warp.warp_chroma(sprite.plane(plane).window(0, 0, (width + 1) / 2, (height + 1) / 2),
                         picture->samples.plane(plane), 0, 0);
    apply_brightness_change_u8(picture->samples.plane(0), vop.brightness_change_factor);
    // Replaces the type from new_picture(): the view depends on the sprite, not on a picture shown
    // before. Damage to the sprite carries over to its views.
    picture->type = FrameType::kI;
    picture->damaged = latest_->damaged;
    output.add_immediate(earlier_ = picture);
}

}  // namespace kvx::mpeg4
