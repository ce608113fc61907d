#include "media/mpeg4/encoder/rate_control.h"

#include <climits>
#include <utility>

#include "primitives/video/h263/block.h"
#include "primitives/video/h263/rounded_division.h"

namespace kvx::mpeg4 {
namespace {

/// About 1.2 times the mean of the quantisers of the references.
int b_quant_between(int earlier, int later) {
    return std::clamp(((earlier + later) * 1229 >> 11) + 1, 2, kMaxQuant);
}

/// `complexities` are those of I-, P- and B-VOPs; 0 before the first of each.
int64_t complexity_of(FrameType type, const std::array<int64_t, 3>& complexities) {
    const auto& [intra, predicted, bidirectional] = complexities;
    // An intra VOP costs a few predicted ones; a B-VOP before the first is taken to cost as much as a P-VOP.
    if (type == FrameType::kI) return intra ? intra : 3 * predicted;
    if (type == FrameType::kB && bidirectional) return bidirectional;
    return predicted ? predicted : intra / 3;
}

// The size of a VOP is taken to go with the inverse of its quantiser, and to come out up to a quarter above that.
int64_t expected_bits(int64_t complexity, int quant) {
    return complexity * 5 / 4 / quant;
}

int quant_for(int64_t complexity, int64_t allowed, int min_quant) {
    const int64_t expected = expected_bits(complexity, 1);
    if (expected == 0) return min_quant;
    if (allowed <= 0) return kMaxQuant;
    return static_cast<int>(std::clamp<int64_t>((expected + allowed - 1) / allowed, min_quant, kMaxQuant));
}

}  // namespace

RateControl::RateControl(const Mpeg4EncoderSettings& settings, double frame_rate, std::optional<VideoBuffer> buffer)
    : quant_i_(std::clamp(settings.quantIVOP, kMinQuant, kMaxQuant)),
      quant_p_(std::clamp(settings.quantPVOP, kMinQuant, kMaxQuant)),
      quant_b_(std::clamp(settings.quantBVOP, kMinQuant, kMaxQuant)),
      // Finer steps would exceed the levels that H.263 can send.
      min_quant_(settings.short_video_header ? 3 : 1),
      bit_rate_(settings.BitRate),
      bits_per_vop_(static_cast<int64_t>(settings.BitRate / frame_rate)),
      macroblock_count_((settings.Width + 15) / 16 * ((settings.Height + 15) / 16)),
      intra_distance_(settings.IVOPdist),
      buffer_(settings.RateControl ? buffer : std::nullopt) {
    if (buffer_) {
        since_reference_ = {*buffer_, {}};
        player_ = VideoBuffer::of_player(buffer_->arrival(), frame_rate);
        // Until one is sent, a repeat is taken to cost a bit a macroblock (not_coded) behind its VOP header.
        constexpr int64_t kRepeatHeaderBits = 64;
        intra_reserve_.repeat_coded(macroblock_count_ + kRepeatHeaderBits);
    }
    const int64_t samples = settings.Width * settings.Height;
    if (settings.RateControl == 1) {
        by_vop_.emplace(h26x::PictureRateControl::Settings{.bits_per_picture = bits_per_vop_,
                                                           .first_quant = samples / bits_per_vop_ * 3 / 4,
                                                           .buffer_pictures = 100,
                                                           .min_quant = min_quant_});
        quant_i_ = quant_p_ = by_vop_->quant();
        quant_b_ = b_quant_between(quant_p_, quant_p_);
    } else if (settings.RateControl == 2) {
        is_by_macroblock_ = true;
        quant_i_ = quant_p_ = quant_b_ =
            static_cast<int>(std::clamp<int64_t>(samples / (2 * bits_per_vop_) + 1, min_quant_, kMaxQuant));
    }
}

// The size of the samples tells too little of what content costs: at one rate and size, the first quantiser that it
// gives was a fifth of what a busy street takes, and the first second came out 70 % over the rate.
int RateControl::quant_for_share(FrameType type, size_t vop_bits, int quant) const {
    constexpr int64_t kSharesOfIntra = 3;
    const int64_t share = type == FrameType::kI ? kSharesOfIntra * bits_per_vop_ : bits_per_vop_;
    const int64_t complexity = static_cast<int64_t>(vop_bits) * quant;
    return static_cast<int>(std::clamp<int64_t>(divide_rounded(complexity, share), min_quant_, kMaxQuant));
}

void RateControl::start_at(int quant) {
    by_vop_->start_at(quant);
    quant_i_ = quant_p_ = by_vop_->quant();
    quant_b_ = b_quant_between(quant_p_, quant_p_);
}

int RateControl::wanted_quant(FrameType type) const {
    return type == FrameType::kI ? quant_i_ : type == FrameType::kB ? quant_b_ : quant_p_;
}

// An intra VOP may take the buffer down to an eighth, kept back for the error of the estimates. Other VOPs leave room
// for the intra VOP to come: they take what arrives, less a quarter of what is missing.
int64_t RateControl::allowance(FrameType type, const VideoBuffer& buffer, const Complexities& complexities) const {
    const int64_t margin = buffer.size() / 8;
    if (type == FrameType::kI) return buffer.fullness() - margin;
    const int64_t intra = expected_bits(complexity_of(FrameType::kI, complexities), quant_i_);
    const int64_t reserve = std::min(margin + intra, buffer.size() * 3 / 4);
    return std::max(buffer.arrival() + (buffer.fullness() - reserve) / 4, buffer.arrival() / 4);
}

int RateControl::least_quant(FrameType type) const {
    if (!buffer_) return min_quant_;
    if (type != FrameType::kB)
        return quant_for(complexity_of(type, complexities_), allowance(type, *buffer_, complexities_), min_quant_);
    const SinceReference& since = *since_reference_;
    const int64_t complexity = complexity_of(type, since.complexities);
    VideoBuffer buffer = since.buffer;
    const auto least = [&] { return quant_for(complexity, allowance(type, buffer, since.complexities), min_quant_); };
    for (int n = 0; n < since.b_vops; ++n)
        buffer.remove(expected_bits(complexity, std::max(wanted_quant(type), least())));
    return least();
}

int64_t RateControl::intra_allowance() const {
    return buffer_ ? allowance(FrameType::kI, *buffer_, complexities_) : INT64_MAX;
}

void RateControl::start_vop(FrameType type, int least_quant) {
    const int64_t bonus = intra_distance_ < 30 ? 2 * savings_ / intra_distance_ : savings_ >> 4;
    const int share = type == FrameType::kI ? 2 : 1;
    const int64_t least = share * bits_per_vop_ / 2, most = std::max(share * bit_rate_ / 4, least);
    int64_t target = std::clamp(share * share * bits_per_vop_ + bonus, least, most);
    if (buffer_)
        target = std::clamp<int64_t>(allowance(type, *buffer_, complexities_) * 4 / 5, macroblock_count_,
                                     std::max(target, int64_t{macroblock_count_}));
    vop_ = {.step = type == FrameType::kB ? 2 : 1,
            .macroblock_target = divide_rounded<int64_t>(target, macroblock_count_),
            .least_quant = std::max(least_quant, min_quant_)};
}

int RateControl::step_macroblock(size_t vop_bits, int quant) {
    const int64_t spent = static_cast<int64_t>(vop_bits) - std::exchange(vop_.bits, vop_bits);
    const int64_t target = vop_.macroblock_target;
    vop_.quant_sum += quant;
    const int64_t budget =
        std::clamp(target + ((++vop_.macroblocks * target - vop_.bits) >> 1), target / 2, 2 * target);
    if (std::abs(spent - budget) <= budget / 16) return 0;
    // Cheap macroblocks must not keep buying finer steps while the stream is deep in debt.
    if (spent < budget && savings_ < -bit_rate_ / 2 && vop_.bits > vop_.macroblocks * target) return 0;
    const int step = spent > budget ? vop_.step : -vop_.step;
    return quant + step >= vop_.least_quant && quant + step <= kMaxQuant ? step : 0;
}

void RateControl::end_vop(FrameType type, size_t vop_bits, int quant, size_t sent_bits) {
    if (buffer_) {
        buffer_->remove(static_cast<int64_t>(sent_bits));
        player_->remove(static_cast<int64_t>(sent_bits));
        const int mean_quant =
            vop_.macroblocks > 0 ? static_cast<int>(divide_rounded(vop_.quant_sum, vop_.macroblocks)) : quant;
        const size_t kind = type == FrameType::kI ? 0 : type == FrameType::kB ? 2 : 1;
        complexities_[kind] = static_cast<int64_t>(vop_bits) * (is_by_macroblock_ ? mean_quant : quant);
        if (type == FrameType::kB) {
            ++since_reference_->b_vops;
        } else {
            since_reference_ = {*buffer_, complexities_};
        }
    }
    if (by_vop_) {
        by_vop_->update(type, static_cast<int64_t>(vop_bits), quant);
        if (type == FrameType::kB) return;
        quant_b_ = b_quant_between(quant_p_, by_vop_->quant());
        quant_i_ = quant_p_ = by_vop_->quant();
    } else if (is_by_macroblock_) {
        savings_ += bits_per_vop_ - static_cast<int64_t>(sent_bits);
        if (vop_.macroblocks > 0)
            quant_i_ = quant_p_ = quant_b_ = static_cast<int>(divide_rounded(vop_.quant_sum, vop_.macroblocks));
    }
}

}  // namespace kvx::mpeg4
