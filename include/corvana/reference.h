// Reference counting: the root of every object that the library hands out, and the smart pointer that owns one.
//
// Two rules hold throughout the interface. A factory or a `clone` returns an object with one reference, which the
// caller owns: wrap it with `adopt`. Every other operation that returns an object lends it: construct a `Ref` from the
// pointer to keep it beyond the life of its holder.
#pragma once

#include <concepts>
#include <cstddef>
#include <utility>

namespace kovix {

/// A counted object. Only the count may be used from several threads at once.
class Reference {
public:
    /// Adds a reference and returns the new count.
    virtual int retain() const = 0;
    /// Drops a reference and returns the new count. At 0 the object is gone.
    virtual int release() const = 0;
    /// The current count.
    virtual int refCount() const = 0;

protected:
    ~Reference() = default;
};

/// An interface that hosts implement. It counts nothing unless they override the three operations, so an object on the
/// host's stack will do as long as it outlives the library's use of it. Overridden, they must not throw: the library
/// lets go of objects where it can report nothing, as a destructor does. What the other operations throw fails the
/// call of the library that made them.
class HostObject : public Reference {
public:
    int retain() const override { return 1; }
    int release() const override { return 1; }
    int refCount() const override { return 1; }

protected:
    ~HostObject() = default;
};

/// Owns one reference to a counted object.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}

    /// Takes a reference of its own to a lent object, which may be null.
    explicit Ref(T* object) : object_(object) {
        if (object_) object_->retain();
    }

    Ref(const Ref& other) : Ref(other.object_) {}
    Ref(Ref&& other) noexcept : object_(other.detach()) {}

    template <typename Derived>
    requires std::convertible_to<Derived*, T*> Ref(Ref<Derived> other) : object_(other.detach()) {}

    ~Ref() {
        if (object_) object_->release();
    }

    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    /// Takes over a reference that the caller owns.
    static Ref adopt(T* object) {
        Ref result;
        result.object_ = object;
        return result;
    }

    /// Drops the object held and takes a reference to `object` instead.
    void reset(T* object = nullptr) { *this = Ref(object); }

    /// Hands the reference to the caller and holds nothing.
    [[nodiscard]] T* detach() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    bool operator==(const Ref&) const = default;
    bool operator==(std::nullptr_t) const { return object_ == nullptr; }

private:
    T* object_ = nullptr;
};

/// Owns the result of a factory or a `clone`: `auto pin = adopt(crv_create_media_pin());`
template <typename T>
Ref<T> adopt(T* object) {
    return Ref<T>::adopt(object);
}

}  // namespace kovix
