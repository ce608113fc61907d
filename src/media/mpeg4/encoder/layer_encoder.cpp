#include "media/mpeg4/encoder/layer_encoder.h"

#include <climits>
#include <utility>

#include "media/h26x/h263_coding/encoding/picture_coder.h"
#include "media/mpeg4/encoder/global_motion.h"
#include "media/mpeg4/encoder/sequence_headers.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;
using enum VopCodingType;

Mpeg4EncoderSettings reconciled(Mpeg4EncoderSettings settings) {
    if (settings.short_video_header) {
        settings.BVOPdist = settings.UseInter4V = settings.interlaced = settings.RoundingAlternation = 0;
        if (settings.MEPrecision == 4) settings.MEPrecision = 2;
    }
    if (settings.sprite_enable == 1) settings.BVOPdist = settings.RateControl = 0;
    // No macroblock type has both four vectors and a change of quantiser.
    if (settings.RateControl == 2) settings.UseInter4V = 0;
    settings.BVOPdist = std::min(settings.BVOPdist, settings.IVOPdist - 1);
    const int64_t group = settings.BVOPdist + 1;
    settings.IVOPdist = static_cast<int>(std::min<int64_t>((settings.IVOPdist + group - 1) / group * group, INT_MAX));
    return settings;
}

int units_per_sample(const Mpeg4EncoderSettings& settings) {
    return settings.MEPrecision == 4 ? 4 : 2;
}

/// As far as an f_code goes.
SearchReach reach_of_f_code(int f_code, int units) {
    const int reach = (16 << f_code) / units - 1;
    return {reach, reach, f_code};
}

/// The search and the coding each on a thread of its own, or bands of rows of both on a few more.
Workers encoding_workers(const Mpeg4EncoderSettings& settings, int thread_count) {
    // The coding plan of a short-header picture needs the costs of all its macroblocks.
    if (settings.short_video_header) return Workers(1, 1);
    // Beyond four, the threads of 720p wait for each other more than they help; and where four are all the
    // processors, three do better, which leave one to the host's reading and writing.
    const int processors = Workers::processor_count();
    const int most = std::clamp(processors - 1, 2, 4);
    return Workers(thread_count == 0 ? most : std::min(thread_count, most), processors);
}

/// Raised by as much as a VOP of `spent` bits at `quant` came out above the `room` that it had.
int raised_quant(int quant, int64_t spent, int64_t room) {
    return static_cast<int>(
        std::clamp<int64_t>((quant * spent + room - 1) / std::max<int64_t>(room, 1), quant + 1, kMaxQuant));
}

SearchReach reach_of_range(const Mpeg4EncoderSettings& settings, int range_x, int range_y) {
    const int units = units_per_sample(settings), limit = reach_of_f_code(settings.short_video_header ? 1 : 7, units).x;
    const auto limited = [&](int range, int size) { return std::min({range < 0 ? limit : range, size, limit}); };
    SearchReach reach = {limited(range_x, settings.Width), limited(range_y, settings.Height)};
    while (reach_of_f_code(reach.f_code, units).x < std::max(reach.x, reach.y)) ++reach.f_code;
    return reach;
}

}  // namespace

LayerEncoder::LayerEncoder(const Mpeg4EncoderSettings& settings, int thread_count)
    : settings_(reconciled(settings)),
      layer_(layer_of(settings_)),
      profile_and_level_indication_(profile_and_level_of(settings_, layer_)),
      rate_control_(settings_, settings_.frame_rate()),
      workers_(encoding_workers(settings_, thread_count)) {
    state_video_buffer(settings_, profile_and_level_indication_, layer_);
    settings_.VideoPacketLenght = longest_video_packet(profile_and_level_indication_, settings_.VideoPacketLenght);
    rate_control_ = RateControl(settings_, settings_.frame_rate(), video_buffer_of(settings_, layer_));
    if (rate_control_.calibrates()) calibrates_ = Calibration::kIntra;
    const Mpeg4EncoderSettings& s = settings_;
    int least_range = std::min(s.SearchRangePX, s.SearchRangePY);
    if (s.BVOPdist > 0)
        least_range = std::min({least_range, s.SearchRangeBFX, s.SearchRangeBFY, s.SearchRangeBBX, s.SearchRangeBBY});
    adapts_reach_ = least_range < 0 && !s.short_video_header;
    if (adapts_reach_) {
        reach_p_ = reach_b_forward_ = reach_b_backward_ =
            reach_of_f_code(layer_.quarter_sample ? 3 : 2, units_per_sample(s));
    } else if (least_range != 0) {
        reach_p_ = reach_of_range(s, s.SearchRangePX, s.SearchRangePY);
        reach_b_forward_ = reach_of_range(s, s.SearchRangeBFX, s.SearchRangeBFY);
        reach_b_backward_ = reach_of_range(s, s.SearchRangeBBX, s.SearchRangeBBY);
    }
}

void LayerEncoder::restart_rate_control(int bit_rate, double frame_rate) {
    workers_.wait();
    settings_.BitRate = bit_rate;
    // The layer's headers keep stating the buffer that they stated, which goes on from where it stands.
    rate_control_ = RateControl(settings_, frame_rate, rate_control_.buffer());
}

void LayerEncoder::set_warping(const SpriteTrajectory& trajectory, int brightness_change_factor) {
    trajectory_ = trajectory;
    brightness_change_factor_ = brightness_change_factor;
}

void LayerEncoder::write_sequence_headers(BitWriter& bits) const {
    if (!settings_.short_video_header)
        mpeg4::write_sequence_headers(layer_, profile_and_level_indication_, settings_.video_range, settings_.colour,
                                      bits);
}

VopContext LayerEncoder::context_for(Picture& picture, const VopHeader& vop, BlockEdgeStore& edges) {
    edges.start_picture(picture.columns());
    if (vop.coding_type != kB)
        return {settings_, layer_,   vop, picture,       {latest_ ? latest_.get() : &picture},
                edges,     reach_p_, {},  intra_dc_only_};
    const VopReferences references = {earlier_.get(), latest_.get(), picture.ticks - earlier_->ticks,
                                      latest_->ticks - earlier_->ticks};
    return {settings_, layer_, vop, picture, references, edges, reach_b_forward_, reach_b_backward_, false};
}

VopHeader LayerEncoder::start_header(VopCodingType type, FrameType quant_type, const RateControl& rate_control) const {
    VopHeader vop;
    vop.coding_type = type;
    vop.vop_coded = true;
    vop.vop_rounding_type = type == kP && rounding_type_;
    vop.top_field_first = layer_.interlaced && settings_.top_field_first;
    vop.alternate_vertical_scan_flag = layer_.interlaced && settings_.alternate_vertical_scan_flag;
    vop.vop_quant = rate_control.quant(quant_type);
    vop.vop_fcode_forward = (type == kB ? reach_b_forward_ : reach_p_).f_code;
    vop.vop_fcode_backward = reach_b_backward_.f_code;
    return vop;
}

void LayerEncoder::set_time(VopHeader& vop, int64_t picture_number) {
    const int64_t ticks = picture_number * settings_.TimeIncrement, second = ticks / settings_.TimeResolution;
    if (vop.coding_type != kB) earlier_second_ = std::exchange(second_, second);
    vop.modulo_time_base = static_cast<int>(second - earlier_second_);
    vop.vop_time_increment = static_cast<int>(ticks % settings_.TimeResolution);
}

void LayerEncoder::encode_reference(const PictureRef& picture, BitWriter& bits, const SourceCopy& copy_source) {
    if (latest_ && layer_.sprite.mode == SpriteMode::kStatic) {
        write_sprite_vop(*picture, bits);
        picture->type = FrameType::kNone;
        return;
    }
    const bool is_intra_due = picture->ticks >= next_intra_;
    // Only the search of a P-VOP beside the coding takes the source a row at a time; the rest take it whole.
    const bool copies_rows =
        copy_source && workers_.thread_count() > 1 && !is_intra_due && layer_.sprite.mode == SpriteMode::kNone;
    if (copy_source && !copies_rows) copy_source(*picture, 0, picture->rows());
    // A VOP that the buffer can't hold is coded anew from its source, which is kept where it can't be copied again.
    std::optional<PaddedPicture> kept;
    if ((rate_control_.buffer() || calibrates_ != Calibration::kDone) && !copy_source) kept = picture->samples;
    const SourceCopy copy_anew = copy_source ? copy_source : [&kept](Picture& source, int, int) {
        if (kept) source.samples = *kept;
    };
    VopHeader vop = start_header(kP, is_intra_due ? FrameType::kI : FrameType::kP, rate_control_);
    const Checkpoint before = checkpoint(bits);
    bool is_predicted = !is_intra_due && encode_predicted(*picture, vop, bits, copy_source, copies_rows) &&
                        fit_predicted(*picture, vop, bits, before, copy_anew);
    if (is_predicted) calibrate_predicted(vop, bits, before);
    if (!is_predicted) {
        vop.coding_type = kI;
        vop.vop_quant = std::max(vop.vop_quant, rate_control_.least_quant(FrameType::kI));
        picture->motion.fill(kIntraMotion);
        if (encode_intra(*picture, vop, bits, copy_anew)) {
            next_intra_ = picture->ticks + settings_.IVOPdist;
        } else {
            is_predicted = true;  // It copies its reference, and the next picture is intra in its place.
        }
    }
    rounding_type_ = is_predicted && (settings_.RoundingAlternation & 1) && !rounding_type_;

    picture->type = vop.coding_type == kS ? FrameType::kNone : is_predicted ? FrameType::kP : FrameType::kI;
    // The coding of a VOP fills the borders row by row.
    if (settings_.short_video_header) picture->samples.extend_borders();
    earlier_ = std::exchange(latest_, picture);
    // Only B-VOPs predict from the reference before the latest: without them, its picture goes back to the pool.
    if (settings_.BVOPdist == 0) earlier_ = nullptr;
    if (is_predicted && adapts_reach_) adapt_reach(picture->motion);
}

/// Codes a P-VOP, or an S-VOP if there is a global motion. False if the picture had better be intra, and then all is
/// as it was.
bool LayerEncoder::encode_predicted(Picture& picture, VopHeader& vop, BitWriter& bits, const SourceCopy& copy_source,
                                    bool copies_rows, int least_quant) {
    if (layer_.sprite.mode == SpriteMode::kGmc) {
        const std::optional<SpriteTrajectory> trajectory =
            estimate_global_motion(context_for(picture, vop, edges_), trajectory_);
        vop.trajectory = trajectory_ = trajectory.value_or(SpriteTrajectory{});
        if (trajectory) vop.coding_type = kS;
    }
    if (workers_.thread_count() > 1 && copy_source) {
        if (codes_rows_apart(layer_, rate_control_))
            return encode_rows_at_once(picture, vop, bits, copy_source, copies_rows);
        return encode_while_searching(picture, vop, bits, copy_source, copies_rows);
    }
    const std::optional<std::vector<int>> costs = estimate_motion(context_for(picture, vop, edges_));
    return costs && encode_vop(picture, vop, *costs, bits, least_quant);
}

/// The search runs ahead on the other thread, and this one codes each row once the search has passed the row below it,
/// whose vectors are predicted from the row's. The search copies the upper half of the source, each row just before it
/// searches it, while it is still in the cache; this thread copies the lower half as the search begins, which keeps it
/// the longer of the two, so that it seldom waits. Should the search find a change of scene after the coding has
/// begun, the source is copied anew for the intra VOP.
bool LayerEncoder::encode_while_searching(Picture& picture, VopHeader& vop, BitWriter& bits,
                                          const SourceCopy& copy_source, bool copies_rows) {
    // Coding completes the header, which the search must not see change.
    const VopHeader searched_vop = vop;
    const VopContext context = context_for(picture, searched_vop, search_edges_);
    const int lower_half = copies_rows ? picture.rows() / 2 : 0;  // Its first row
    Progress copied;
    if (copies_rows) copied.restart();
    SharedMotionSearch search(context, copy_source, lower_half, copied);
    const struct Join {
        Workers& workers;
        ~Join() {
            try {
                workers.wait();
            } catch (...) {
                // The coding's own exception is on its way out.
            }
        }
    } join{workers_};

    const RowStart row_start = [&](int row) { return search.wait_for_rows(std::min(row + 2, picture.rows())); };
    workers_.start([&] { search.run(); });
    if (copies_rows) {
        copy_source(picture, lower_half, picture.rows());
        copied.advance(Progress::kComplete);
    }
    return encode_or_restore(picture, vop, bits, copy_source, [&](const VopContext& coded, BitWriter& vop_bits) {
        const bool is_coded = encode_reference_vop(coded, rate_control_, vop_bits, row_start);
        workers_.wait();
        return is_coded;
    });
}

/// Bands of rows on several threads, each of which copies the source of its rows first where it is yet to be copied.
bool LayerEncoder::encode_rows_at_once(Picture& picture, VopHeader& vop, BitWriter& bits, const SourceCopy& copy_source,
                                       bool copies_rows) {
    return encode_or_restore(picture, vop, bits, copy_source, [&](const VopContext& coded, BitWriter& vop_bits) {
        return wavefront_.encode(context_for(picture, vop, search_edges_), coded, rate_control_,
                                 copies_rows ? &copy_source : nullptr, workers_, vop_bits);
    });
}

/// Where `code_macroblocks` gives up after the coding has begun, all is as it was, with the source copied anew.
bool LayerEncoder::encode_or_restore(Picture& picture, VopHeader& vop, BitWriter& bits, const SourceCopy& copy_source,
                                     const MacroblockCoding& code_macroblocks) {
    const Checkpoint before = checkpoint(bits);
    if (encode_vop(picture, vop, {}, bits, 0, code_macroblocks)) return true;
    copy_source(picture, 0, picture.rows());
    restore(before, bits);
    return false;
}

/// The first predicted VOP, which from its fresh reference costs less than those after it, stands as it is, and
/// only raises the quantiser of those, four times at most, where it costs more than its share.
void LayerEncoder::calibrate_predicted(const VopHeader& vop, const BitWriter& bits, const Checkpoint& before) {
    if (std::exchange(calibrates_, Calibration::kDone) != Calibration::kPredicted) return;
    const auto spent = static_cast<size_t>(bits.position() - before.position);
    const int calibrated = rate_control_.quant_for_share(FrameType::kP, spent, vop.vop_quant);
    if (calibrated > vop.vop_quant + 1) rate_control_.start_at(std::min(calibrated, 4 * vop.vop_quant));
}

/// A P- or S-VOP that takes more than the buffer holds is coded anew, as the intra VOPs are, and where even the
/// coarsest quantiser leaves it too large, it copies its reference. False if the picture had better be intra after
/// all, and then all is as it was.
bool LayerEncoder::fit_predicted(Picture& picture, VopHeader& vop, BitWriter& bits, const Checkpoint& before,
                                 const SourceCopy& copy_source) {
    for (;;) {
        const int64_t spent = static_cast<int64_t>(bits.position()), room = before.rate_control.room();
        const int quant = vop.vop_quant;
        if (spent <= room && (quant < kMaxQuant || spent <= before.rate_control.player_room())) return true;
        restore(before, bits);
        copy_source(picture, 0, picture.rows());
        if (quant == kMaxQuant) {
            encode_skipped(picture, vop, bits, {FrameType::kP, spent, quant});
            return true;
        }
        vop.coding_type = kP;
        vop.vop_quant = raised_quant(quant, spent, room);
        if (!encode_predicted(picture, vop, bits, {}, false, vop.vop_quant)) return false;
    }
}

/// The VOPs before an intra VOP tell little of what it costs, so one that would take too much of the buffer is coded
/// anew, at a quantiser raised by as much as it came out too large. One that the buffer can't hold even at the
/// coarsest is replaced by a copy of its reference, if there is one: false then. `copy_source` puts the source back for
/// each coding anew.
bool LayerEncoder::encode_intra(Picture& picture, VopHeader& vop, BitWriter& bits, const SourceCopy& copy_source) {
    if (calibrates_ != Calibration::kDone) {
        const Checkpoint before = checkpoint(bits);
        encode_vop(picture, vop, {}, bits);
        start_rate_control(picture, vop, bits, before, copy_source);
    }
    if (!rate_control_.buffer()) {
        encode_vop(picture, vop, {}, bits);
        return true;
    }
    const Checkpoint before = checkpoint(bits);
    const int64_t room = before.rate_control.intra_allowance();
    for (bool dc_only = false;;) {
        intra_dc_only_ = dc_only;
        encode_vop(picture, vop, {}, bits);
        intra_dc_only_ = false;
        const auto spent = static_cast<int64_t>(bits.position());
        if (spent <= room && (vop.vop_quant < kMaxQuant || spent <= before.rate_control.player_room())) return true;
        if (vop.vop_quant == kMaxQuant) {
            const int64_t held = std::min(before.rate_control.room(), before.rate_control.player_room());
            if (spent <= held) return true;
            // Where the repeats up to the next intra VOP can't pay it back either, its blocks keep their DC terms
            // alone: the first VOP of CIF of a moving pattern took 2.3 kB at the least rate, where the repeats
            // took all of it.
            if (!dc_only && before.rate_control.outruns(spent)) {
                dc_only = true;
                copy_source(picture, 0, picture.rows());
                restore(before, bits);
                continue;
            }
            if (!latest_) return true;
            restore(before, bits);
            copy_source(picture, 0, picture.rows());
            encode_skipped(picture, vop, bits, {FrameType::kI, spent, kMaxQuant});
            return false;
        }
        vop.vop_quant = raised_quant(vop.vop_quant, spent, room);
        copy_source(picture, 0, picture.rows());
        restore(before, bits);
    }
}

/// Codes the first intra VOP once to learn what the content costs, and starts the rate control from there; the VOP is
/// then coded anew, at the quantiser that this gives. What an intra VOP costs tells what the predicted ones will only
/// within a factor of two: where they cost little, as a still's do, an intra VOP is worth more than three shares. And
/// sizes grow faster than the quantiser falls, as finer steps code the noise too.
void LayerEncoder::start_rate_control(Picture& picture, VopHeader& vop, BitWriter& bits, const Checkpoint& before,
                                      const SourceCopy& copy_source) {
    const auto spent = static_cast<size_t>(bits.position() - before.position);
    restore(before, bits);
    copy_source(picture, 0, picture.rows());
    const int calibrated = rate_control_.quant_for_share(FrameType::kI, spent, vop.vop_quant);
    rate_control_.start_at(std::clamp(calibrated, (vop.vop_quant + 1) / 2, 2 * vop.vop_quant));
    vop.vop_quant = std::max(rate_control_.quant(FrameType::kI), rate_control_.least_quant(FrameType::kI));
    calibrates_ = Calibration::kPredicted;
}

auto LayerEncoder::checkpoint(const BitWriter& bits) const -> Checkpoint {
    return {bits.position(), rate_control_, second_, earlier_second_, trajectory_};
}

void LayerEncoder::restore(const Checkpoint& checkpoint, BitWriter& bits) {
    bits.rewind(checkpoint.position);
    rate_control_ = checkpoint.rate_control;
    second_ = checkpoint.second;
    earlier_second_ = checkpoint.earlier_second;
    trajectory_ = checkpoint.trajectory;
}

/// A P-VOP of not coded macroblocks in place of the VOP that `coded` tells of.
void LayerEncoder::encode_skipped(Picture& picture, VopHeader& vop, BitWriter& bits, const CodedVop& coded) {
    vop.coding_type = kP;
    set_time(vop, picture.ticks);
    write_vop_header(vop, layer_, bits);
    rate_control_.start_vop(FrameType::kP);
    encode_skipped_vop(context_for(picture, vop, edges_), rate_control_, bits);
    rate_control_.end_vop(coded.type, coded.bits, coded.quant, bits.position());
    rate_control_.repeat_coded(static_cast<int64_t>(bits.position()));
}

/// False if `code_macroblocks` gave up.
bool LayerEncoder::encode_vop(Picture& picture, VopHeader& vop, std::span<const int> costs, BitWriter& bits,
                              int least_quant, const MacroblockCoding& code_macroblocks) {
    const FrameType type = vop.coding_type == kI ? FrameType::kI : FrameType::kP;
    rate_control_.start_vop(type, least_quant);
    if (settings_.short_video_header) {
        write_short_header_picture(picture, vop, costs, bits);
    } else if (!write_reference(picture, vop, bits, code_macroblocks)) {
        return false;
    }
    rate_control_.end_vop(type, bits.position(), vop.vop_quant);
    return true;
}

bool LayerEncoder::write_reference(Picture& picture, VopHeader& vop, BitWriter& bits,
                                   const MacroblockCoding& code_macroblocks) {
    if (vop.coding_type == kI && latest_ && settings_.RepeatHeaders) write_sequence_headers(bits);
    if (vop.coding_type == kI && settings_.WriteGOV && layer_.sprite.mode != SpriteMode::kStatic) {
        // The group begins with the B-VOPs that are shown before this one.
        second_ = (latest_ ? latest_->ticks + 1 : 0) * settings_.TimeIncrement / settings_.TimeResolution;
        write_group_of_vop(second_, settings_.BVOPdist == 0, bits);
    }
    set_time(vop, picture.ticks);
    write_vop_header(vop, layer_, bits);
    // A P-VOP that has become a copy of its reference stays one whose macroblocks are all not coded: decoders show
    // no picture for a VOP that is not coded (vop_coded 0), as for the placeholders of packed B-VOPs.
    const VopContext context = context_for(picture, vop, edges_);
    return code_macroblocks ? code_macroblocks(context, bits) : encode_reference_vop(context, rate_control_, bits);
}

void LayerEncoder::write_short_header_picture(Picture& picture, const VopHeader& vop, std::span<const int> costs,
                                              BitWriter& bits) {
    const h263::PictureHeader header = {
        .temporal_reference = static_cast<int>(picture.ticks * (settings_.TimeIncrement / 1001) % 256),
        .type = vop.coding_type == kI ? h263::PictureType::kI : h263::PictureType::kP,
        .format = {.width = picture.width, .height = picture.height},
        .quant = vop.vop_quant};
    const h263::CodingPlan plan = {
        .gob_headers = settings_.ResyncMarkers ? h263::GobHeaders::kAligned : h263::GobHeaders::kNone,
        .costs = costs,
        .intra_dc_only = intra_dc_only_,
        .next_dquant = [this](size_t position, int quant) { return rate_control_.next_dquant(position, quant); }};
    h263::encode_picture(header, plan, picture, latest_.get(), bits);
}

/// The sprite itself is never shown, so the first view of it has the time 0.
void LayerEncoder::write_sprite_vop(const Picture& picture, BitWriter& bits) {
    VopHeader vop = start_header(kS, FrameType::kP, rate_control_);
    vop.trajectory = trajectory_;
    vop.brightness_change_factor = brightness_change_factor_;
    set_time(vop, picture.ticks - 1);
    write_vop_header(vop, layer_, bits);
    write_stuffing(bits);
}

void LayerEncoder::encode_b_picture(Picture& picture, BitWriter& bits) {
    // Its coding replaces its source by its reconstruction.
    std::optional<PaddedPicture> kept;
    if (rate_control_.buffer() && settings_.AlwaysReconstruct) kept = picture.samples;
    const size_t start = bits.position();
    const int quant = write_b_vop(picture, rate_control_, edges_, bits);
    fit_b_vop(picture, bits, start, quant, kept);
}

int LayerEncoder::write_b_vop(Picture& picture, RateControl& rate_control, BlockEdgeStore& edges, BitWriter& bits,
                              int quant, bool is_all_direct) {
    VopHeader vop = start_header(kB, picture.type = FrameType::kB, rate_control);
    if (quant != 0) vop.vop_quant = quant;
    set_time(vop, picture.ticks);
    write_vop_header(vop, layer_, bits);
    rate_control.start_vop(picture.type, quant);
    encode_b_vop(context_for(picture, vop, edges), rate_control, bits, is_all_direct);
    return vop.vop_quant;
}

/// A B-VOP that takes more than the buffer holds is coded anew, coarser, and where even the coarsest quantiser leaves
/// it too large, its macroblocks are all direct and without a residual. `kept` is its source, where its coding has
/// replaced that.
void LayerEncoder::fit_b_vop(Picture& picture, BitWriter& bits, size_t start, int quant,
                             const std::optional<PaddedPicture>& kept) {
    const int64_t room = rate_control_.room(), player_room = rate_control_.player_room();
    CodedVop coded = {FrameType::kB, static_cast<int64_t>(bits.position()), quant};
    bool is_all_direct = false;
    while (!is_all_direct && (coded.bits > room || (coded.quant == kMaxQuant && coded.bits > player_room))) {
        if (kept) picture.samples = *kept;
        bits.rewind(start);
        is_all_direct = coded.quant == kMaxQuant;
        const int coarser = is_all_direct ? kMaxQuant : raised_quant(coded.quant, coded.bits, room);
        write_b_vop(picture, rate_control_, edges_, bits, coarser, is_all_direct);
        if (!is_all_direct) coded = {FrameType::kB, static_cast<int64_t>(bits.position()), coarser};
    }
    rate_control_.end_vop(FrameType::kB, static_cast<size_t>(coded.bits), coded.quant, bits.position());
}

/// Without a quantiser for each macroblock, a B-VOP leaves nothing in the rate control but its size, and nothing that
/// the next one reads. Without its reconstruction, the source stays for a coding anew.
bool LayerEncoder::codes_b_pictures_at_once() const {
    return workers_.thread_count() > 1 && !rate_control_.changes_quant() && !settings_.AlwaysReconstruct;
}

void LayerEncoder::start_b_picture(Picture& picture, BitWriter& bits) {
    ahead_rate_control_ = rate_control_;
    // The B-VOP coded here leaves the buffer before it.
    ahead_rate_control_->expect_b_vop();
    workers_.start(
        [this, &picture, &bits] { ahead_quant_ = write_b_vop(picture, *ahead_rate_control_, ahead_edges_, bits); });
}

void LayerEncoder::end_b_picture(Picture& picture, BitWriter& bits) {
    workers_.wait();
    // Without its reconstruction, its source is still there.
    fit_b_vop(picture, bits, 0, ahead_quant_, {});
}

/// Widens the search when a hundredth of the vectors come near its limit, and narrows it when none needs it.
void LayerEncoder::adapt_reach(const MotionField& field) {
    const int units = units_per_sample(settings_), f_code = reach_p_.f_code;
    const int margin = settings_.MEPrecision == units ? 2 * units : 2;
    int moving = 0, near_limit = 0, beyond_narrower = 0;
    for (const MacroblockMotion& motion : field.all()) {
        if (motion.global || motion.vectors[0].is_zero()) continue;
        const auto [x, y] = motion.vectors[0];
        const int extent = std::max({x + 1, -x, y + 1, -y}) + margin;
        ++moving;
        near_limit += extent > 16 << f_code;
        beyond_narrower += extent > 8 << f_code;
    }
    reach_b_backward_ = reach_p_;
    const int least_f_code = units / 2;
    if (moving > 0 && 100 * near_limit >= moving) {
        reach_p_ = reach_of_f_code(std::min(f_code + 1, least_f_code + 2), units);
    } else if (beyond_narrower == 0) {
        reach_p_ = reach_of_f_code(std::max(f_code - 1, least_f_code), units);
    }
    reach_b_forward_ = reach_p_;
}

}  // namespace kvx::mpeg4
