// How failures are reported. No exception leaves the library: an operation answers false or null, and the object's
// error information tells why.
#pragma once

#include "corvana/reference.h"

namespace kovix {

/// The layer that failed, which gives the code its meaning.
namespace ErrorFacility {
inline constexpr int Success = 0;
inline constexpr int System = 4;      ///< The code is an `errno` value.
inline constexpr int Library = 5;     ///< The code is a `LibraryError`.
inline constexpr int Transcoder = 6;  ///< The code is a `TranscoderError`.
inline constexpr int Codec = 9;       ///< The code is a `CodecError`.
}  // namespace ErrorFacility

/// Codes of `ErrorFacility::Library`.
namespace LibraryError {
inline constexpr int NotInitialized = 10;  ///< `crv_initialize` has not been called.
}  // namespace LibraryError

/// Codes of `ErrorFacility::Transcoder`.
namespace TranscoderError {
inline constexpr int NoChain = 1;              ///< No input pin is connected to an output pin.
inline constexpr int UndefinedSocketType = 2;  ///< A socket with a stream needs a stream type.
inline constexpr int UnsupportedInterlacedConversion = 3;
inline constexpr int NoCodec = 4;
inline constexpr int UnsupportedVideoConversion = 5;
inline constexpr int InputFull = 6;    ///< Pull before pushing again.
inline constexpr int InputNeeded = 7;  ///< Push before pulling again.
}  // namespace TranscoderError

/// Codes of `ErrorFacility::Codec`, which codecs, filters, containers and streams use.
namespace CodecError {
inline constexpr int Success = 0;
inline constexpr int InitFailed = 1;
inline constexpr int NoDecoderConfig = 2;
inline constexpr int NoOutput = 3;  ///< More input is needed first.
inline constexpr int NotEnoughBuffer = 4;
inline constexpr int Unsupported = 5;
inline constexpr int Failed = 6;  ///< The hint may tell more.
inline constexpr int NotInitialized = 7;
inline constexpr int NullPointer = 8;
inline constexpr int EndOfStream = 9;
inline constexpr int OutOfMemory = 10;
inline constexpr int InvalidStream = 11;
inline constexpr int NotImplemented = 12;
inline constexpr int InvalidParams = 13;
inline constexpr int InvalidOperation = 14;   ///< Not allowed in the object's present state.
inline constexpr int MissingDependency = 15;  ///< The hint names the library that could not be loaded.
inline constexpr int StreamOpen = 16;
inline constexpr int StreamRead = 17;
inline constexpr int StreamWrite = 18;
inline constexpr int StreamSeek = 19;
inline constexpr int BuffersFull = 20;
inline constexpr int QuickSyncNotFound = 21;
inline constexpr int VceNotFound = 22;
inline constexpr int NvencNotFound = 23;
}  // namespace CodecError

namespace error {

/// The outcome of an operation. Texts are never null, and stay valid until they are changed or the object is gone.
/// The setters copy their text; null empties it.
class ErrorInfo : public Reference {
public:
    /// The reason, among the codes of the facility.
    virtual int code() const = 0;
    virtual void setCode(int code) = 0;

    /// An `ErrorFacility`; `Success` when nothing failed.
    virtual int facility() const = 0;
    virtual void setFacility(int facility) = 0;

    /// The reason in words.
    virtual const char16_t* message() const = 0;
    virtual void setMessage(const char16_t* text) = 0;

    /// Details, such as a file name or the streams concerned. May have several lines.
    virtual const char16_t* hint() const = 0;
    virtual void setHint(const char16_t* text) = 0;

    /// The name of the codec or container that failed.
    virtual const char16_t* component() const = 0;
    virtual void setComponent(const char16_t* text) = 0;

    /// A copy that the caller owns; null when memory is short.
    virtual ErrorInfo* clone() const = 0;

protected:
    ~ErrorInfo() = default;
};

}  // namespace error
}  // namespace kovix
