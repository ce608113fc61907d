// What the implementations of codecs, demultiplexers and multiplexers share: a name and error information.
//
// An operation that can fail clears the error information first, and leaves a reason in it whenever it answers false or
// null. Components may throw `std::bad_alloc`; the transcoder and the media info catch it.
#pragma once

#include <string_view>

#include "api/error_info.h"
#include "api/reference_imp.h"

namespace kovix::codecs {

template <typename Interface>
class Component : public ReferenceImp<Interface> {
public:
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    const char* name() const override { return name_; }
    const ErrorInfoImpl* errorInfo() const override { return &error_; }

protected:
    explicit Component(const char* name) : name_(name) {}

    /// Records a `CodecError` and answers false: `return fail(CodecError::InvalidStream);`
    bool fail(int code, std::string_view hint = {}) const {
        error_.setCodecError(code);
        if (!hint.empty()) error_.setHintUtf8(hint);
        return false;
    }

    /// Records a `CodecError`, which may be `Success`, and answers whether it is.
    bool report(int code) const {
        error_.setCodecError(code);
        return code == CodecError::Success;
    }

    /// The start of an operation that needs an open component: clears the error, or fails with `NotInitialized`.
    bool requireOpen() const { return report(this->isOpen() ? CodecError::Success : CodecError::NotInitialized); }

    ErrorInfoImpl& error() const { return error_; }

private:
    const char* name_;
    mutable ErrorInfoImpl error_;
};

}  // namespace kovix::codecs
