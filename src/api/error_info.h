// Error information as the library fills it in, for hosts and between components alike.
#pragma once

#include <string_view>

#include "api/interface_text.h"
#include "api/reference_imp.h"
#include "corvana/error_info.h"
#include "corvana/stream.h"

namespace kovix {

namespace codecs {
class Codec;
class Demuxer;
class Muxer;
}  // namespace codecs

/// Also a value: it can be copied, returned and embedded. One that a host gets to see is made with `make_ref`, since
/// the host may retain it. Setting a code replaces the whole content and never allocates.
class ErrorInfoImpl final : public ReferenceImp<error::ErrorInfo> {
public:
    /// Success.
    ErrorInfoImpl() = default;
    explicit ErrorInfoImpl(const error::ErrorInfo& other) { copyFrom(&other); }

    static ErrorInfoImpl initWithTranscoderError(int code);
    static ErrorInfoImpl initWithCodecError(int code, std::string_view hint = {});

    /// The failure of a component, with its name. A container's hint describes the stream at `index`, or all for -1.
    /// The result is a failure even if the component gave no reason. A multiplexer's `place`, such as "Output #1
    /// (b.mp4)", follows its cause.
    static ErrorInfoImpl initFromCodec(const codecs::Codec& codec);
    static ErrorInfoImpl initFromDemuxer(codecs::Demuxer& demuxer, int index);
    static ErrorInfoImpl initFromMuxer(codecs::Muxer& muxer, int index, std::string_view place = {});
    /// The reason that one of our file streams has recorded, or else the `CodecError` given.
    static ErrorInfoImpl initFromStream(int code, const Stream* stream);

    int code() const override { return code_; }
    void setCode(int code) override { code_ = code; }
    int facility() const override { return facility_; }
    void setFacility(int facility) override { facility_ = facility; }
    const char16_t* message() const override { return message_.get(standard_message_); }
    void setMessage(const char16_t* text) override;
    const char16_t* hint() const override { return hint_.get(u""); }
    void setHint(const char16_t* text) override;
    const char16_t* component() const override { return component_.get(u""); }
    void setComponent(const char16_t* text) override;
    error::ErrorInfo* clone() const override;

    bool failed() const { return facility_ != ErrorFacility::Success; }
    bool isCodecError(int code) const { return facility_ == ErrorFacility::Codec && code_ == code; }
    bool isTranscoderError(int code) const { return facility_ == ErrorFacility::Transcoder && code_ == code; }

    // None of these throws. When memory is short a text is left out.
    void reset() { set(ErrorFacility::Success, 0); }
    void copyFrom(const error::ErrorInfo* other);
    void setLibraryError(int code) { set(ErrorFacility::Library, code); }
    void setTranscoderError(int code) { set(ErrorFacility::Transcoder, code); }
    /// `CodecError::Success` resets.
    void setCodecError(int code) { set(code ? ErrorFacility::Codec : ErrorFacility::Success, code); }
    /// An `errno` value, with the system's text for it.
    void setSystemError(int error_number);
    void setHintUtf8(std::string_view text);
    void setComponentUtf8(std::string_view text);
    /// Puts what failed, such as "Input #1 (a.ogg)", in front of the hint and its cause, unless the hint begins so.
    void leadHintWith(std::string_view title);
    /// Puts where a failure happened, such as "Output #1 stream #0 (audio AAC)", on a line of its own behind the cause,
    /// which stays in front, unless the hint names it already.
    void closeHintWith(std::string_view place);

private:
    void set(int facility, int code);

    int facility_ = ErrorFacility::Success;
    int code_ = 0;
    const char16_t* standard_message_ = u"";
    InterfaceText message_;
    InterfaceText hint_;
    InterfaceText component_;
};

}  // namespace kovix
