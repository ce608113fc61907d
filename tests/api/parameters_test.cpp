/*
 * Checks the parameter list from both ends: how values are added and found by name, and how the
 * typed parameter structures are made from them. Values go in under a name with a type, the read
 * functions convert them or answer zero, and the make functions fall back to defaults. The fixture
 * gives each test an empty list.
 */
#include "api/parameters.h"

#include <gtest/gtest.h>

#include "api/media_sample.h"
#include "api/parameter_mapping.h"
#include "api/parameter_table.h"

namespace kovix::corvana {
namespace {

class Parameters : public testing::Test {
protected:
    // Must be declared before list_, which is initialized from it and only borrows the object.
    Ref<ParameterList> owner_ = create_parameter_list();
    ParameterList* list_ = owner_.get();
};

TEST_F(Parameters, FirstOfANameCountsByItsFirst64Bytes) {
    // Both names are 65 bytes long and differ in the last one, so they count as the same name and
    // the first value, 1, wins. The null entry in front has to be skipped.
    const std::string stem(64, 'N');
    list_->add(nullptr);
    list_->addInt((stem + "a").c_str(), 1);
    list_->addInt((stem + "b").c_str(), 2);
    EXPECT_EQ(read_parameter_as_int(list_, (stem + "b").c_str()), 1);
    // The case of letters matters: 64 small letters don't find the 64 capital ones.
    EXPECT_FALSE(list_->findByName(std::string(64, 'n').c_str()) || list_->findByName(nullptr));
}

TEST_F(Parameters, NumbersAreReadFromTheirOwnTypeOrFromText) {
    list_->addInt("wide", (int64_t{1} << 32) + 1);
    list_->addFloat("real", 0.5);
    list_->addString("digits", L" 12.5fps");
    list_->addString("foreign", L"1\uFF11");
    // Only the low 32 bits remain: 2^32 + 1 becomes 1.
    EXPECT_EQ(read_parameter_as_int(list_, "wide"), 1);
    EXPECT_EQ(read_parameter_as_int64(list_, "wide"), (int64_t{1} << 32) + 1);
    // Leading spaces are skipped and reading stops at the letters, so the text gives 12 as an
    // integer and 12.5 as a double.
    EXPECT_EQ(read_parameter_as_int(list_, "digits"), 12);
    EXPECT_EQ(read_parameter_as_double(list_, "digits"), 12.5);
    // A full-width digit behind the 1 makes the whole text count as no number, rather than as 1.
    EXPECT_EQ(read_parameter_as_int(list_, "foreign"), 0);
    // Numbers aren't converted between integer and float parameters: the mismatch reads as zero.
    EXPECT_FALSE(read_parameter_as_int(list_, "real") || read_parameter_as_double(list_, "wide"));
    EXPECT_FALSE(read_parameter_as_int(nullptr, "wide") || read_parameter_as_buffer(list_, "digits"));
}

TEST_F(Parameters, CloneSharesNoObject) {
    const auto buffer = codecs::create_media_buffer(4);
    list_->addMediaBuffer(Param::DecoderConfig, buffer.get());
    list_->add(nullptr);
    const auto copy = clone_of(list_);
    EXPECT_EQ(copy->count(), 2);
    EXPECT_EQ(read_parameter_as_buffer(copy.get(), Param::DecoderConfig)->capacity(), 4);
    // The two references are the local one and the original list's. A clone that shared the buffer
    // would make it 3.
    EXPECT_EQ(buffer->refCount(), 2);
}

TEST_F(Parameters, AFaultNamesTheParameterOrSaysThatItHasNone) {
    const struct {
        const char* name;
        std::string fault;
    } cases[] = {
        {Param::EncoderH264NumBFrames, ""},
        {"NO_SUCH_PARAM", "There is no parameter NO_SUCH_PARAM"},
        {nullptr, "A parameter has no name"},
        {"", "A parameter has no name"},
        {Param::EncoderVorbisQuality,
         "ENCODER_VORBIS_QUALITY takes a number as a float or a string, not as an integer parameter"},
    };
    for (const auto& [name, fault] : cases) {
        // Without this, the fault of an earlier case would still be in the list.
        list_->clear();
        list_->addInt(name, 1);
        // A null name can't go into the message as a string, hence the substitute.
        EXPECT_EQ(find_parameter_fault(*list_).value_or(""), fault) << (name ? name : "null");
    }
}

TEST_F(Parameters, MappingKeepsDefaultsForWhatIsMissing) {
    // The list is still empty here. Some makers answer null when there is nothing to read, while
    // the next two return a structure full of defaults.
    EXPECT_FALSE(make_video_decoder_params(nullptr) || make_mp4_muxer_params(nullptr) ||
                 make_audio_decoder_params(list_));
    EXPECT_EQ(make_deinterlace_params(nullptr)->method, DeinterlacingMethod::Blend);
    EXPECT_EQ(make_resize_params(nullptr)->interpolationMethod, InterpolationMethod::Cubic);

    // An integer isn't accepted for this float parameter, so the quality stays at its default of
    // 0.4 below.
    list_->addInt("ENCODER_VORBIS_QUALITY", 1);
    list_->addString("ENCODER_MPEG2VIDEO_GOPSIZE", L"12");
    list_->addInt("DECODER_VIDEO_CONCEAL_DEFECTS", 0);
    // Any number but 0 switches it on.
    list_->addInt("MUXER_MP4_FAST_START", 7);
    list_->addString("MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY", L"/scratch");
    list_->addFloat("OVERLAY_FOREGROUND_ALPHA", 0.25);
    EXPECT_EQ(make_vorbis_encoder_params(list_)->quality, 0.4);
    EXPECT_EQ(make_mpeg2_video_encoder_params(list_)->gopSize, 12);
    EXPECT_EQ(make_mpeg2_video_encoder_params(list_)->ipDistance, 3);
    EXPECT_FALSE(make_h264_decoder_params(list_)->concealDefects);
    EXPECT_TRUE(make_mp4_muxer_params(list_)->fastStart);
    EXPECT_EQ(make_mp4_muxer_params(list_)->tempFileDirectory, L"/scratch");
    EXPECT_EQ(make_overlay_params(list_)->foregroundAlpha, 0.25);
    EXPECT_EQ(make_overlay_params(list_)->backgroundAlpha, 1.0);
}

}  // namespace
}  // namespace kovix::corvana
