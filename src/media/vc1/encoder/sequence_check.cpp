#include "media/vc1/encoder/sequence_check.h"

#include <cstdio>

namespace kvx::vc1 {
namespace {

constexpr int kMostMainBFrames = 7;

template <typename... Values>
void keep(std::string& text, const char* format, Values... values) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, format, values...);
    text = buffer;
}

}  // namespace

Status check_sequence(Sequence& sequence, SequenceSettings& settings, std::string& text) {
    const auto error = [&](const char* message) {
        text = message;
        return Status::kNotInitialized;
    };
    if (!sequence.advanced() && sequence.profile != Profile::kSimple && sequence.profile != Profile::kMain)
        return error("Error: seq. header parameter: profile\n");
    if (sequence.width == 0 || sequence.height == 0) {
        keep(text, "Error: seq. header parameter: %d x %d\n", sequence.width, sequence.height);
        return Status::kNotInitialized;
    }
    if (sequence.profile == Profile::kSimple) {
        if (sequence.loopfilter) {
            text = "Warning: seq. header parameter: loop filter should be equal to 0 in the simple profile \n";
            sequence.loopfilter = false;
        }
        if (settings.dquant) {
            text = "Warning: seq. header parameter: DQuant should be equal to 0 in the simple profile \n";
            settings.dquant = 0;
        }
    }
    if (settings.dquant > 2) {
        keep(text, "Warning: seq. header parameter: m_uiDQuant (%d) >2 \n", settings.dquant);
        settings.dquant = 2;
    }
    if (!sequence.advanced() && static_cast<unsigned>(settings.maxbframes) > kMostMainBFrames) {
        keep(text, "Warning: seq. header parameter: MaxBFrames (%d) > 7\n", settings.maxbframes);
        settings.maxbframes = kMostMainBFrames;
    }
    if (static_cast<unsigned>(settings.quantizer) > 3) {
        keep(text, "Warning: seq. header parameter: Quantizer (%d) > 3\n", settings.quantizer);
        settings.quantizer = 3;
    }
    const int level = sequence.level;
    if (sequence.advanced() ? level > 4 : level != 0 && level != 2 && level != 4)
        return error("Error: seq. header parameter: level\n");
    if (sequence.width % 2 || sequence.height % 2) return error("Error: seq. header parameter: picture size\n");
    return Status::kOk;
}

Status check_picture(const Sequence& sequence, PictureHeader& header, std::string& text) {
    const auto repair = [&](auto& value, auto repaired, const char* what) {
        text = std::string("Warning. pic. header parameter: ") + what;
        value = repaired;
    };
    if (!sequence.advanced()) {
        if (!header.is_anchor() && sequence.maxbframes == 0) {
            text = "Error. pic. header parameter: picture type is incorrect\n";
            return Status::kFailed;
        }
        if (header.rangeredfrm && !sequence.rangered) repair(header.rangeredfrm, false, "RangeRedution\n");
        if (header.mvrange > (sequence.extended_mv ? 3 : 0)) repair(header.mvrange, 0, "RangeIndex\n");
        if (sequence.profile == Profile::kSimple && (header.intensity[0] || header.intensity[1]))
            repair(header.intensity, std::array<std::optional<IntensityCompensation>, 2>{}, "Intensity=0\n");
    }
    if (header.transacfrm > 2) repair(header.transacfrm, 0, "DecTypeAC1\n");
    if (header.transdctab > 1) repair(header.transdctab, 0, "DecTypeAC2\n");
    if (header.pqindex == 0 || header.pqindex > 31) {
        repair(header.pqindex, 1, "m_uiQuantIndex\n");
        header.set_pqindex(header.pqindex, sequence.quantizer);
    } else if (header.halfqp && header.pqindex > 8) {
        repair(header.halfqp, false, "m_bHalfQuant\n");
    }
    if (header.mvmode == VectorMode::kMixed && header.type == PictureType::kB)
        repair(header.mvmode, VectorMode::kHalfSampleBilinear, "m_uiMVMode\n");
    if (!sequence.interlace || !sequence.refdist_flag) header.refdist = 0;
    if (header.is_intra()) {
        if (header.transacfrm2 > 2) repair(header.transacfrm2, 0, "DecTypeAC2\n");
        if (header.rndctrl > 1) repair(header.rndctrl, 0, "m_uiRoundControl>1\n");
        return Status::kOk;
    }
    if (header.mvrange > (sequence.extended_mv ? 3 : 0)) repair(header.mvrange, 0, "MVRangeIndex\n");
    if (header.is_field() && header.dmvrange > (sequence.extended_dmv ? 3 : 0))
        repair(header.dmvrange, 0, "DMVRangeIndex\n");
    if (header.dqprofile != QuantiserProfile::kNone && sequence.dquant == 0)
        repair(header.dqprofile, QuantiserProfile::kNone, "QuantMode = VC1_ENC_QUANT_SINGLE\n");
    if (header.dqprofile != QuantiserProfile::kNone && (header.altpquant == 0 || header.altpquant > 31))
        repair(header.altpquant, header.pquant, "AltPQuant=Quant\n");
    if (!sequence.vstransform && !header.ttmbf) repair(header.ttmbf, true, "VSTransform = false\n");
    if (!sequence.vstransform && header.ttfrm != k8x8)
        repair(header.ttfrm, k8x8, "TransformType == VC1_ENC_8x8_TRANSFORM\n");
    return Status::kOk;
}

}  // namespace kvx::vc1
