// The exceptions through which the base library reports every failure. They are thrown by value, and caught at the
// latest by the public streams.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/text.h"

namespace kovix {

// Not derived from `std::exception`, so a handler for that type doesn't catch these. Catch by
// reference: a copy into a plain `Exception` loses the overrides, and with them the parameter name
// that `ArgumentException` adds to its message.
class Exception {
public:
    using Inner = std::shared_ptr<Exception>;

    explicit Exception(std::wstring message = {}, Inner inner = nullptr)
        : message_(std::move(message)), inner_(std::move(inner)) {}
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    virtual ~Exception() = default;

    // Returned by value because an override may put the text together at the call.
    virtual std::wstring message() const { return message_; }
    /// A number for the class of failure.
    virtual uint32_t hresult() const { return 0x80004005; }
    /// The cause; may be null.
    const Inner& innerException() const { return inner_; }

private:
    std::wstring message_;
    // Shared, so copies of an exception point to the same cause.
    Inner inner_;
};

/// Carries an error code, which is an `errno` value when its kind is `kOsErrorKind`.
class SystemException : public Exception {
public:
    explicit SystemException(std::wstring message = L"A system exception has occurred.")
        : Exception(std::move(message)) {}
    SystemException(int code, int kind, Inner inner = nullptr)
        : SystemException(system_error_text(code, kind), code, kind, std::move(inner)) {}
    SystemException(std::wstring message, int code, int kind, Inner inner = nullptr)
        : Exception(std::move(message), std::move(inner)), code_(code), kind_(kind) {}

    uint32_t hresult() const override { return 0x80131501; }
    int errorCode() const { return code_; }
    int errorKind() const { return kind_; }

private:
    // Stays 0, like the kind, when the exception was made from a message alone.
    int code_ = 0;
    int kind_ = 0;
};

class IOException : public SystemException {
public:
    using SystemException::SystemException;
    // Takes the place of the inherited constructor with the same parameter, to change its default
    // text. Those that take a code are inherited as they are.
    explicit IOException(std::wstring message = L"I/O Error") : SystemException(std::move(message)) {}
};

/// Reports the system call on `path` that has just failed.
[[noreturn]] inline void throw_io_error(const std::wstring& path) {
    // Saved first, since formatting the message can itself change `errno`. For the same reason,
    // nothing may come between the failed call and this function. An `errno` of 13 for "/a" gives
    // "IO Error 13. Path: /a".
    const int error_number = errno;
    throw IOException(format_wstring(L"IO Error %d. Path: %s", error_number, path.c_str()), error_number, kOsErrorKind);
}

class DirectoryNotFoundException : public IOException {
public:
    // Records `ENOENT` even if no system call has failed, so `errorCode` reads as it would after
    // one. A missing file carries the same code, so the type or `hresult` must tell the two apart.
    explicit DirectoryNotFoundException(std::wstring message = L"Directory not found")
        : IOException(std::move(message), ENOENT, kOsErrorKind) {}

    uint32_t hresult() const override { return 0x80070003; }
};

class FileNotFoundException : public IOException {
public:
    // The name is kept for `fileName` and isn't worked into the message; a caller who wants it in
    // the text must put it there.
    explicit FileNotFoundException(std::wstring message = L"Unable to find the specified file.", std::wstring name = {})
        : IOException(std::move(message), ENOENT, kOsErrorKind), file_name_(std::move(name)) {}

    uint32_t hresult() const override { return 0x80131621; }
    const std::wstring& fileName() const { return file_name_; }

private:
    std::wstring file_name_;
};

// Stands outside the `IOException` branch: a handler for that type lets this through, and it
// carries no error code.
class UnauthorizedAccessException : public Exception {
public:
    explicit UnauthorizedAccessException(std::wstring message = L"Access to the requested resource is not authorized.")
        : Exception(std::move(message)) {}
};

class NotSupportedException : public Exception {
public:
    explicit NotSupportedException(std::wstring message = L"Operation is not supported.")
        : Exception(std::move(message)) {}

    uint32_t hresult() const override { return 0x80131515; }
};

class ObjectDisposedException : public Exception {
public:
    explicit ObjectDisposedException(std::wstring name,
                                     std::wstring message = L"The object was used after being disposed.")
        : Exception(std::move(message)), object_name_(std::move(name)) {}

    const std::wstring& objectName() const { return object_name_; }

private:
    std::wstring object_name_;
};

class ArgumentException : public Exception {
public:
    // An empty message is replaced here, so a subclass that passes one on gets this text too.
    explicit ArgumentException(std::wstring message = {}, std::wstring name = {})
        : Exception(message.empty() ? L"An invalid argument was specified." : std::move(message)),
          param_name_(std::move(name)) {}

    // Adds the name at the call, while the base keeps the bare text. For a null `buffer` it gives
    // "Argument cannot be null." and, on a new line, "Parameter name: buffer".
    std::wstring message() const override {
        return param_name_.empty() ? Exception::message() : Exception::message() + L"\nParameter name: " + param_name_;
    }
    uint32_t hresult() const override { return 0x80070057; }
    const std::wstring& paramName() const { return param_name_; }

private:
    std::wstring param_name_;
};

// These two take the parameter's name first.

class ArgumentNullException : public ArgumentException {
public:
    explicit ArgumentNullException(std::wstring name = {}, std::wstring message = L"Argument cannot be null.")
        : ArgumentException(std::move(message), std::move(name)) {}
};

class ArgumentOutOfRangeException : public ArgumentException {
public:
    explicit ArgumentOutOfRangeException(std::wstring name = {}, std::wstring message = L"Argument is out of range.")
        : ArgumentException(std::move(message), std::move(name)) {}
};

class ArithmeticException : public Exception {
public:
    explicit ArithmeticException(std::wstring message = L"The arithmetic operation is not allowed.")
        : Exception(std::move(message)) {}
};

class OverflowException : public ArithmeticException {
public:
    explicit OverflowException(std::wstring message = L"Number overflow.") : ArithmeticException(std::move(message)) {}
};

namespace threading {

class ThreadStateException : public Exception {
public:
    // Has no default text, so the thrower must supply one.
    explicit ThreadStateException(std::wstring message) : Exception(std::move(message)) {}
};

}  // namespace threading
}  // namespace kovix
