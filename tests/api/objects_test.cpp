/*
 * Exercises the reference-counted objects that describe a conversion's input or output, then the
 * global switches and the table of conversions. The Socket fixture fills a socket with a pin,
 * parameters, metadata and a stream, and its tests freeze, thaw or clone that socket. They measure
 * the outcome with changes_accepted, which gives 0 where every level is frozen and 9 where every
 * level accepts its change.
 */
#include <gtest/gtest.h>

#include "api/config.h"
#include "api/conversion_registry.h"
#include "api/media_socket.h"
#include "api/metadata.h"
#include "api/stream_info.h"
#include "support/fallible_stream.h"

namespace kovix::corvana {
namespace {

using namespace codecs;

TEST(Lists, HoldOneReferenceForEachEntry) {
    const auto list = make_ref<PinList>();
    const auto pin = create_media_pin();
    // The list grows from [null] to [null, pin] to [pin, null, pin]. Setting entry 0 to the pin it
    // already holds must leave the count alone: two entries and the local reference make 3.
    EXPECT_TRUE(list->add(nullptr));
    EXPECT_TRUE(list->insert(1, pin.get()));
    EXPECT_TRUE(list->insert(0, pin.get()));
    EXPECT_TRUE(list->set(0, pin.get()));
    EXPECT_EQ(pin->refCount(), 3);
    EXPECT_EQ(list->at(1), nullptr);

    // With three entries, insert takes indexes 0 to 3, while set and removeAt take 0 to 2. Since
    // each call answers false, the || chain runs through all of them.
    EXPECT_FALSE(list->insert(4, pin.get()) || list->insert(-1, pin.get()) || list->set(3, nullptr) ||
                 list->removeAt(3));
    EXPECT_FALSE(list->at(-1) || list->at(3));
    // Removing the front entry leaves [null, pin], so the pin is now at index 1.
    EXPECT_TRUE(list->removeAt(0));
    EXPECT_EQ(list->at(1), pin.get());
    EXPECT_TRUE(list->clear());
    EXPECT_EQ(pin->refCount(), 1);
}

class Socket : public testing::Test {
protected:
    Socket() {
        socket_->setFile(u"clip \U0001F3AC.mp4");
        socket_->setStream(&stream_);
        video_->setFrameRate(29.97);
        // The pin holds video_ itself, which is why freezing the socket later makes video_ refuse
        // as well.
        add_pin(*socket_, video_.get()).params()->addInt("A", 1);
        socket_->setMetadata(create_metadata().get());
        add_attribute(*socket_->metadata(), "Title", u"Dawn");
        // The bytes belong to a temporary that is gone after this statement.
        picture_->setData(support::counting_bytes(3).data(), 3);
        socket_->metadata()->pictures()->add(picture_.get());
    }

    /// Tries one change at every level, and counts those that were accepted.
    static int changes_accepted(MediaSocket& socket) {
        // Both references are taken before any change; the null pin is appended behind the pin
        // used here.
        MediaPin& pin = *socket.pins()->at(0);
        Metadata& tags = *socket.metadata();
        // The answers are added up and not joined with &&, so that one refusal doesn't keep the
        // other changes from being tried.
        return socket.setFile(u"other") + socket.params()->addInt("B", 2) + socket.pins()->add(nullptr) +
               pin.setConnection(1) + pin.params()->clear() + pin.streamInfo()->reset() +
               tags.attributes()->item(0)->setValue(nullptr) + tags.pictures()->item(0)->setData(nullptr, 0) +
               tags.attributes()->remove(0);
    }

    // Declared before socket_, so it is destroyed after the socket that points to it.
    support::FallibleStream stream_;
    Ref<MediaSocket> socket_ = create_media_socket();
    Ref<VideoStreamInfo> video_ = create_video_stream_info();
    Ref<MetaPicture> picture_ = create_meta_picture();
};

TEST_F(Socket, FreezingReachesAllThatItHoldsAndCanBeUndone) {
    set_frozen(socket_.get(), true);
    EXPECT_EQ(changes_accepted(*socket_), 0);
    // A frozen object can't be put into a holder either, even if that holder is new and thawed.
    // This and the next three lines try it for a pin, a list of pins, a parameter list and a list
    // of pictures.
    EXPECT_FALSE(create_media_pin()->setStreamInfo(video_.get()));
    EXPECT_FALSE(create_media_socket()->pins()->add(socket_->pins()->at(0)));
    EXPECT_FALSE(create_media_socket()->params()->addVideoStreamInfo("F", video_.get()));
    EXPECT_FALSE(create_metadata()->pictures()->add(picture_.get()));
    // Thawing the socket alone is enough to thaw all that it holds.
    set_frozen(socket_.get(), false);
    EXPECT_EQ(changes_accepted(*socket_), 9);
}

TEST_F(Socket, CloneIsThawedAndSharesOnlyTheStream) {
    set_frozen(socket_.get(), true);
    const Ref<MediaSocket> copy = clone_of(socket_.get());
    // Used on the copy first, then on the original after the copy was changed, to show that the
    // two share no state that a change could reach. The stream is the exception and is compared by
    // address.
    const auto expect_original_content = [&](const MediaSocket& socket) {
        EXPECT_EQ(socket.stream(), &stream_);
        EXPECT_EQ(std::u16string(socket.file()), u"clip \U0001F3AC.mp4");
        EXPECT_EQ(socket.pins()->count(), 1);
        EXPECT_EQ(as_video(socket.pins()->at(0)->streamInfo())->frameRate(), 29.97);
        EXPECT_EQ(socket.pins()->at(0)->params()->count(), 1);
        EXPECT_EQ(std::u16string(socket.metadata()->attributes()->find("Title")->value()), u"Dawn");
        EXPECT_EQ(socket.metadata()->pictures()->item(0)->dataSize(), 3);
    };
    expect_original_content(*copy);
    // All nine changes succeed although the original is still frozen, so the frozen state isn't
    // cloned.
    EXPECT_EQ(changes_accepted(*copy), 9);
    expect_original_content(*socket_);
}

TEST_F(Socket, TellsNoTextFromAnEmptyOne) {
    // The argument is the socket's own text, so setFile must not lose it while replacing it.
    EXPECT_TRUE(socket_->setFile(socket_->file()));
    EXPECT_EQ(std::u16string(socket_->file()), u"clip \U0001F3AC.mp4");
    // A lone surrogate is no valid UTF-16. The call still answers true, but the text becomes
    // empty, which differs from the null that setFile(nullptr) leaves.
    EXPECT_TRUE(socket_->setFile(u"lone \xD800"));
    EXPECT_EQ(std::u16string(socket_->file()), u"");
    EXPECT_TRUE(socket_->setFile(nullptr));
    EXPECT_EQ(socket_->file(), nullptr);
}

TEST(StreamInfo, CopiesOnlyIntoItsOwnKind) {
    const auto source = create_audio_stream_info();
    source->setBitrate(128'000);
    source->setChannels(2);
    const auto target = create_audio_stream_info();
    set_frozen(target.get(), true);
    // Copying into a frozen target works and leaves it frozen: the freeze stops the setters, not
    // this copy.
    EXPECT_TRUE(source->copyAudioTo(target.get()));
    EXPECT_EQ(std::tuple(target->bitrate(), target->channels(), target->isFrozen()), std::tuple(128'000, 2, true));
    EXPECT_FALSE(source->copyTo(create_video_stream_info().get()) || source->copyTo(nullptr));

    const auto data = create_generic_stream_info();
    // A generic info isn't a common target for the other kinds: it refuses audio too, and is still
    // of type Data after a reset.
    EXPECT_FALSE(source->copyTo(data.get()));
    EXPECT_TRUE(data->reset());
    EXPECT_EQ(clone_of(data.get())->mediaType(), MediaType::Data);
}

TEST(StreamInfo, CastsOnlyToItsOwnKind) {
    // These references keep the objects alive while the loop works on plain pointers.
    const Ref<StreamInfo> audio = create_audio_stream_info(), video = create_video_stream_info(),
                          data = create_generic_stream_info(), frozen = clone_of(audio.get());
    set_frozen(frozen.get(), true);
    for (const auto& [info, is_audio, is_video] : {std::tuple{audio.get(), true, false},
                                                   {video.get(), false, true},
                                                   {data.get(), false, false},
                                                   {frozen.get(), true, false},
                                                   {nullptr, false, false}}) {
        // The expected pointer comes from dynamic_cast, so the cast must give the same object, for
        // a frozen one too, and null for a null argument.
        EXPECT_EQ(as_audio(info), is_audio ? dynamic_cast<AudioStreamInfo*>(info) : nullptr);
        EXPECT_EQ(as_video(static_cast<const StreamInfo*>(info)),
                  is_video ? dynamic_cast<VideoStreamInfo*>(info) : nullptr);
    }
}

TEST(Config, ResetRestoresTheInitialSwitches) {
    // This configuration is shared by the whole process, so the test relies on finding it
    // untouched and ends with a reset.
    HwConfig& hardware = *global_config().hardware();
    const auto switches = [&] {
        return std::tuple(hardware.getSwitch1(), hardware.getSwitch2(), hardware.getSwitch3(), hardware.getSwitch4());
    };
    EXPECT_EQ(switches(), std::tuple(1, 1, 0, 0));
    hardware.setSwitch3(7);
    EXPECT_EQ(switches(), std::tuple(1, 1, 7, 0));
    hardware.reset();
    EXPECT_EQ(switches(), std::tuple(1, 1, 0, 0));
}

TEST(ConversionRegistry, FallsBackToTheDecoderOnlyFromACompressedType) {
    // The size is fixed here, so adding or removing a conversion means changing this number too.
    EXPECT_EQ(get_conversion_registry().size(), 43u);
    // There is no direct way from AC3 to AAC, so the answer is the decoder's entry with LPCM as
    // output. LPCM itself has nothing to decode, so a missing encoder gives null, as does DTS,
    // which has no decoder in the table.
    EXPECT_EQ(find_conversion(StreamType::Ac3, StreamType::Aac)->outputType, StreamType::Lpcm);
    EXPECT_EQ(find_conversion(StreamType::Lpcm, StreamType::Vorbis)->outputType, StreamType::Vorbis);
    EXPECT_EQ(find_conversion(StreamType::Lpcm, StreamType::Ac3), nullptr);
    EXPECT_EQ(find_conversion(StreamType::Dts, StreamType::Lpcm), nullptr);
}

}  // namespace
}  // namespace kovix::corvana
