/*
 * Plans the filters that turn raw pictures of one description into those of another. A builder
 * holds a current description, at first the input's, and takes it through frame rate, scan type,
 * size and colour, and overlay, in that order. The conversion steps compare it with the target,
 * and `append` adds a filter and makes that filter's output the current description, so that later
 * steps build on what earlier ones did. A conversion that is not supported ends the build with a
 * failure.
 */
#include "engine/video_filter_chain.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "api/parameter_mapping.h"
#include "api/parameters.h"
#include "api/stream_text.h"
#include "api/video_frame.h"
#include "engine/components/components.h"
#include "engine/descriptions.h"
#include "engine/failure.h"
#include "engine/picture.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

/// Values of `Param::VideoFrameRateFilter`. Any other forbids the filter.
constexpr int kFrameRateFilterAlways = 1;
constexpr int kFrameRateFilterIfNeeded = 2;

// A stated ratio wins. Without both of its parts the pixels count as square: 720x576 gives 1.25,
// while a stated 16:9 gives 1.78.
double display_aspect(const VideoStreamInfo& video) {
    if (video.displayRatioWidth() > 0 && video.displayRatioHeight() > 0) {
        return static_cast<double>(video.displayRatioWidth()) / video.displayRatioHeight();
    }
    return static_cast<double>(video.frameWidth()) / video.frameHeight();
}

/// One of the two equal bars that leave `share` of `length` pixels to the picture, in whole chroma samples.
int bar_size(int length, double share, int subsampling) {
    const auto picture = static_cast<int>(std::lround(length * share));
    // Dividing and multiplying again rounds down to whole chroma samples. A length of 426 at a
    // share of 0.75 gives a picture of 320 and bars of 53, which a subsampling of 2 cuts to 52:
    // the picture gets the pixels left over.
    return (length - picture) / 2 / subsampling * subsampling;
}

/// Sets the bars that keep the source's shape inside the target's frame.
void computeAspectPadding(const VideoStreamInfo& source, const VideoStreamInfo& target, ResizeParams& resize) {
    // The layout has the target's size but the source's colour format, because the resize keeps
    // the format that it is given.
    const auto layout = layout_frame(target.frameWidth(), target.frameHeight(), source.colorFormat());
    const double relative_width = display_aspect(source) / display_aspect(target);
    // No bars are set where the shapes can't be compared, as when a frame height of 0 makes the
    // ratio infinite or NaN.
    if (!layout || !std::isnormal(relative_width) || relative_width < 0) return;

    const PlaneLayout& coarsest = layout->planes[std::min(1, layout->plane_count - 1)];
    // A 4:3 source in a 1280x720 frame of 16:9 gives 0.75, so 160 pixels go left and right. A 16:9
    // source in a 640x480 frame of 4:3 gives 1.33, so 60 go above and below. Equal shapes take the
    // second branch, with bars of 0.
    if (relative_width < 1) {
        resize.padLeft = resize.padRight = bar_size(target.frameWidth(), relative_width, coarsest.subsampling_x);
    } else {
        resize.padTop = resize.padBottom = bar_size(target.frameHeight(), 1 / relative_width, coarsest.subsampling_y);
    }
    // An extreme ratio can round the picture away: 16 pixels at a share of 0.01 leave a picture of
    // 0 and two bars of 8, which fill the frame.
    if (2 * resize.padLeft < target.frameWidth() && 2 * resize.padTop < target.frameHeight()) return;
    std::ostringstream text;
    text << "A display aspect of " << target.displayRatioWidth() << ':' << target.displayRatioHeight()
         << " leaves no pixel of the " << target.frameWidth() << 'x' << target.frameHeight()
         << " frame between the bars that keep the picture's aspect of " << display_aspect(source) << '.';
    fail_with_codec_error(CodecError::InvalidParams, text.str());
}

/// Whether every plane consists of whole pixels with a byte for each component.
bool is_resizable(const VideoStreamInfo& video) {
    using namespace ColorFormat;
    // A format that is not listed counts as resizable, `Unknown` included, so a further packed
    // format has to be entered here too.
    constexpr int kPacked[] = {NV12, YUY2, UYVY, Y411, Y41P, BGR565, BGR555, BGR444};
    return std::ranges::count(kPacked, video.colorFormat()) == 0;
}

// The bytes of a frame with the size of one description and the colour format of the other; 0
// where there is no such layout.
int frame_bytes(const VideoStreamInfo& size, const VideoStreamInfo& format) {
    const auto layout = layout_frame(size.frameWidth(), size.frameHeight(), format.colorFormat());
    return layout ? layout->total_size : 0;
}

/// Moves a description towards the target, one filter at a time.
class VideoChainBuilder {
public:
    // The input is cloned, but `target` and `params` are only referred to and have to outlive the
    // builder.
    VideoChainBuilder(const VideoStreamInfo& input, const VideoStreamInfo& target, const ParameterList* params,
                      bool onto_grid)
        : current_(clone_of(&input)), target_(target), params_(params), onto_grid_(onto_grid) {}

    // Deinterlacing comes before resizing, since scaling would mix the lines of the two fields.
    // The overlay comes last and so is laid onto pictures already in their final size and colour.
    // The filters are moved out, so a builder serves for one call.
    Filters build() {
        convertFrameRate();
        convertScanType();
        convertSizeAndColor();
        if (has_overlay_parameters(params_)) overlay();
        return std::move(filters_);
    }

private:
    void convertFrameRate() {
        // An absent parameter counts as `kFrameRateFilterIfNeeded`.
        const int mode = read_parameter_as_int(params_, Param::VideoFrameRateFilter).value_or(kFrameRateFilterIfNeeded);
        // A host that forbids the filter has pictures of a varying rate as they come.
        const bool wanted = mode == kFrameRateFilterAlways || (mode == kFrameRateFilterIfNeeded && onto_grid_) ||
                            !frame_rates_match(*current_, target_);
        // Forbidding the filter is no fault while the rates match, even with `onto_grid_`: only a
        // real difference in rate reaches the failure below.
        if (!wanted) return;
        if (mode != kFrameRateFilterAlways && mode != kFrameRateFilterIfNeeded) {
            std::ostringstream hint;
            hint << Param::VideoFrameRateFilter << " " << mode << " forbids the frame-rate converter, and "
                 << current_->frameRate() << " pictures a second are to become " << target_.frameRate() << ".\n"
                 << describeStreamInfo(*current_) << "\n"
                 << describeStreamInfo(target_);
            fail_with_transcoder_error(TranscoderError::UnsupportedVideoConversion, hint.str());
        }

        // The change goes into a clone, because `append` still needs `current_` as the description
        // of the filter's input.
        const Ref<VideoStreamInfo> next = clone_of(current_.get());
        next->setFrameRate(target_.frameRate());
        append(FilterRole::kFrameRate, make_frame_rate_filter_params(params_), next);
    }

    void convertScanType() {
        const int scan_type = current_->scanType();
        if (scan_type == target_.scanType()) return;
        // Tested after the comparison, so an unknown scan type passes where the target's is
        // unknown too.
        if (scan_type == ScanType::Unknown)
            fail_with_transcoder_error(TranscoderError::UnsupportedInterlacedConversion, unstated("scan type"));
        const bool interlaced = scan_type == ScanType::TopFieldFirst || scan_type == ScanType::BottomFieldFirst;
        if (!interlaced || target_.scanType() != ScanType::Progressive) {
            fail_with_transcoder_error(TranscoderError::UnsupportedInterlacedConversion,
                                       std::string("Pictures of scan type ") + scan_type_text(scan_type) +
                                           " are not made " + scan_type_text(target_.scanType()) +
                                           ": only interlaced pictures are converted, and only to progressive ones.");
        }

        const Ref<VideoStreamInfo> next = clone_of(current_.get());
        next->setScanType(ScanType::Progressive);
        append(FilterRole::kDeinterlace, make_deinterlace_params(params_), next);
    }

    void convertSizeAndColor() {
        // Crop or pad parameters call for the resize filter even where the sizes already match.
        if (!geometries_match(*current_, target_) || has_crop_or_pad_parameters(params_)) {
            const Ref<VideoStreamInfo> format = formatForResizing();
            // The target's stride goes to the last filter only. If the resize already yields the
            // target's layout it writes that stride; otherwise it gets 0, and the colour
            // conversion below sets the final one.
            const bool ends_with_resize = rawVideoLayoutEqual(*format, target_);
            if (!rawVideoLayoutEqual(*current_, *format)) convertColor(*format, 0);
            resize(ends_with_resize ? target_.stride() : 0);
        }
        // A difference in stride alone also goes through the colour filter.
        if (!rawVideoLayoutEqual(*current_, target_) || !strides_match(*current_, target_)) {
            convertColor(target_, target_.stride());
        }
    }

    /// That of the two ends which makes the frame between the filters smaller, of those that can be resized.
    Ref<VideoStreamInfo> formatForResizing() const {
        // Going from 640x480 in 24-bit RGB to 1920x1080 in YUV420, converting first leaves about
        // 0.46 MB between the filters and resizing first about 6.2 MB, so colour goes first. In
        // the opposite direction the resize does.
        const bool color_first = frame_bytes(*current_, target_) <= frame_bytes(target_, *current_);
        const bool uses_target = is_resizable(target_) && (color_first || !is_resizable(*current_));
        Ref<VideoStreamInfo> format = clone_of(uses_target ? &target_ : current_.get());
        // Neither end can be resized, as from NV12 to YUY2: the chain then converts to YUV420,
        // resizes and converts again.
        if (!is_resizable(*format)) format->setColorFormat(ColorFormat::YUV420);
        return format;
    }

    void convertColor(const VideoStreamInfo& format, int stride) {
        if (!colorFilterConverts(current_->colorFormat(), format.colorFormat())) {
            std::string refusal = std::string("Nothing here converts pictures of ") +
                                  color_format_text(current_->colorFormat()) + " to " +
                                  color_format_text(format.colorFormat());
            // An output pin that leaves the format open takes the input's, which a description may not state.
            if (current_->colorFormat() == ColorFormat::Unknown) {
                refusal += ". " + unstated("colour format");
            } else if (format.colorFormat() == ColorFormat::Unknown) {
                refusal +=
                    ": the output pin leaves the colour format to the input stream, whose description states "
                    "none, and has to state one.";
            }
            fail_with_codec_error(CodecError::NotImplemented, refusal);
        }
        // The matrices to RGB read video range, to which full-range pictures are taken first.
        if (is_full_range(*current_) && is_rgb(format.colorFormat())) {
            const Ref<VideoStreamInfo> video_range = clone_of(current_.get());
            set_full_range(*video_range, false);
            append(FilterRole::kColorFormat, nullptr, video_range);
        }
        // `format` may carry the target's frame size while the resize is still to come, so the
        // description starts from `current_` and takes over the colour layout alone.
        const Ref<VideoStreamInfo> next = clone_of(current_.get());
        copyColorLayout(*next, format);
        next->setStride(stride);
        append(FilterRole::kColorFormat, nullptr, next);
    }

    void resize(int stride) {
        if (current_->frameWidth() <= 0 || current_->frameHeight() <= 0)
            fail_with_codec_error(CodecError::InvalidParams, unstated("frame size"));
        const Ref<ResizeParams> resize_params = make_resize_params(params_);
        // One crop or pad parameter from the host switches off the computed bars altogether,
        // whatever its value, since the lookup goes by name.
        if (!has_crop_or_pad_parameters(params_)) computeAspectPadding(*current_, target_, *resize_params);

        const Ref<VideoStreamInfo> next = clone_of(current_.get());
        next->setFrameWidth(target_.frameWidth());
        next->setFrameHeight(target_.frameHeight());
        next->setDisplayRatioWidth(target_.displayRatioWidth());
        next->setDisplayRatioHeight(target_.displayRatioHeight());
        next->setStride(stride);
        append(FilterRole::kResize, resize_params, next);
    }

    void overlay() {
        const Ref<VideoOverlayParams> overlay_params = make_overlay_params(params_);
        const VideoStreamInfo* format = overlay_params->foregroundBufferFormat.get();
        // A foreground given as a compressed picture is decoded here, once, and its pixels and
        // their description take its place. `format` points to what `foregroundBufferFormat`
        // holds, so it must not be read after that is replaced.
        if (format && isPictureType(format->streamType())) {
            const Picture picture = decode_picture(overlay_params->foregroundBuffer.get(), format->streamType());
            overlay_params->foregroundBuffer = picture.pixels;
            overlay_params->foregroundBufferFormat = picture.info;
        }
        append(FilterRole::kOverlay, overlay_params, current_);
    }

    // `next` describes the filter's output. It becomes `current_` only after the block has been
    // made from both descriptions, since moving it earlier would leave nothing to read.
    void append(FilterRole role, Ref<CodecParams> filter_params, Ref<VideoStreamInfo> next) {
        const Ref<Codec> codec = create_filter(role);
        if (!codec) refuse();
        filters_.emplace_back(BlockKind::kConverter, codec, std::move(filter_params), *current_, *next,
                              role == FilterRole::kFrameRate);
        current_ = std::move(next);
    }

    /// Where neither a container nor the pin tells a value, as for a pushed stream whose pin leaves it open, no
    /// filter can be set up to convert it.
    static std::string unstated(const char* value) {
        return std::string("The pictures come without a ") + value +
               ", which their conversion needs: state it in the description of the input pin.";
    }

    // The text names the description that the chain had reached, which may differ from the
    // input's.
    [[noreturn]] void refuse() const {
        fail_with_transcoder_error(TranscoderError::UnsupportedVideoConversion,
                                   describeStreamInfo(*current_) + "\n" + describeStreamInfo(target_));
    }

    Ref<VideoStreamInfo> current_;
    const VideoStreamInfo& target_;
    const ParameterList* params_;
    bool onto_grid_;
    Filters filters_;
};

}  // namespace

// The result is empty where the input already matches the target and no parameter asks for a
// filter.
Filters build_video_filter_blocks(const VideoStreamInfo& input, const VideoStreamInfo& target,
                                  const ParameterList* params, bool onto_grid) {
    return VideoChainBuilder(input, target, params, onto_grid).build();
}

bool has_crop_or_pad_parameters(const ParameterList* params) {
    using namespace Param;
    constexpr const char* kNames[] = {CropLeft, CropTop, CropRight, CropBottom, PadLeft, PadTop, PadRight, PadBottom};
    return params && std::ranges::any_of(kNames, [&](const char* name) { return params->findByName(name) != nullptr; });
}

// Both parameters are needed: with one alone no overlay is added, and nothing fails here.
bool has_overlay_parameters(const ParameterList* params) {
    return params && params->findByName(Param::OverlayForegroundBuffer) &&
           params->findByName(Param::OverlayForegroundBufferFormat);
}

}  // namespace kovix::corvana
