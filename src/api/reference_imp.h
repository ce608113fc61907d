// What the counted objects are built from: the count, the frozen state, and the barrier that keeps exceptions from
// reaching a host.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "corvana/reference.h"

namespace kovix {

/// Gives an interface its count, which starts at the creator's one reference. A copy is a new object with its own.
template <typename Interface>
class ReferenceImp : public Interface {
public:
    ReferenceImp() = default;
    ReferenceImp(const ReferenceImp&) : Interface() {}
    ReferenceImp& operator=(const ReferenceImp&) { return *this; }
    virtual ~ReferenceImp() = default;  // NOLINT(modernize-use-override): the public interfaces' are not virtual

    int retain() const override { return ++count_; }
    int refCount() const override { return count_; }

    // Out of line, or the compiler sees the `delete` on paths that the count rules out and warns of a use after it.
    [[gnu::noinline]] int release() const override {
        const int count = --count_;
        if (count <= 0) delete this;
        return count;
    }

private:
    mutable std::atomic<int> count_ = 1;
};

/// Creates a counted object. Throws `std::bad_alloc`.
template <typename T, typename... Arguments>
Ref<T> make_ref(Arguments&&... arguments) {
    return adopt(new T(std::forward<Arguments>(arguments)...));
}

/// A deep copy of an object, or null for null. Throws `std::bad_alloc` where `clone` would answer null.
template <typename T>
Ref<T> clone_of(const T* object) {
    if (!object) return nullptr;
    auto* copy = static_cast<T*>(object->clone());
    if (!copy) throw std::bad_alloc();
    return adopt(copy);
}

/// Runs the body of a public operation. If it throws, which it does when memory is short, the answer is false or null.
template <typename Body>
auto without_throwing(Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return decltype(body())();
    }
}

/// An object that can be made to refuse changes, and be thawed again.
class Immutable {
public:
    virtual bool isFrozen() const = 0;
    /// Also reaches the objects that this one holds.
    virtual void setFrozen(bool frozen) = 0;

protected:
    ~Immutable() = default;
};

/// Freezes or thaws an object, unless it is null or has no such state.
template <typename T>
void set_frozen(T* object, bool frozen) {
    if (auto* immutable = dynamic_cast<Immutable*>(object)) immutable->setFrozen(frozen);
}

/// False for null and for the kinds of object that have no frozen state.
template <typename T>
bool is_frozen(const T* object) {
    if constexpr (requires { object->isFrozen(); }) {
        return object && object->isFrozen();
    } else {
        return false;
    }
}

/// A counted object with a frozen state. A copy is not frozen.
template <typename Interface>
class Freezable : public ReferenceImp<Interface>, public Immutable {
public:
    Freezable() = default;
    Freezable(const Freezable&) : ReferenceImp<Interface>() {}
    Freezable& operator=(const Freezable&) = delete;

    bool isFrozen() const override { return frozen_; }
    void setFrozen(bool frozen) override { frozen_ = frozen; }

protected:
    /// The body of a setter: makes the change unless the object is frozen or memory is short.
    template <typename Change>
    bool change(Change&& apply) {
        return !frozen_ && without_throwing([&] {
            apply();
            return true;
        });
    }

    template <typename Field, typename Value>
    bool assign(Field& field, const Value& value) {
        return change([&] { field = value; });
    }

    /// Holds another object. A frozen one is refused: it belongs to something that the library has published.
    template <typename T>
    bool hold(Ref<T>& field, T* object) {
        return !is_frozen(object) && assign(field, Ref<T>(object));
    }

private:
    bool frozen_ = false;
};

}  // namespace kovix
