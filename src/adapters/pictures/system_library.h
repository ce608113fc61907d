// A shared library that is loaded at run time, so that everything else works where it is missing.
#pragma once

#include <dlfcn.h>

namespace kovix::codecs::image {

/// The base of a table of a library's functions. They stay valid for the life of the process.
class SystemLibrary {
public:
    explicit SystemLibrary(const char* file_name)
        : handle_(dlopen(file_name, RTLD_NOW | RTLD_NODELETE)), complete_(handle_ != nullptr) {}
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;
    ~SystemLibrary() {
        if (handle_) dlclose(handle_);
    }

    /// Whether the library and all of the table's functions were found.
    bool is_complete() const { return complete_; }

protected:
    void* find(const char* name) {
        void* symbol = handle_ ? dlsym(handle_, name) : nullptr;
        complete_ = complete_ && symbol;
        return symbol;
    }

private:
    void* handle_;
    bool complete_;
};

}  // namespace kovix::codecs::image

/// In a `SystemLibrary`: a member with the name and type that the library's header gives the function.
#define KOVIX_IMPORT(name) decltype(&::name) name = reinterpret_cast<decltype(&::name)>(find(#name))
