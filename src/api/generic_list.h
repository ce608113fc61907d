// The one implementation of every list interface.
#pragma once

#include <cstring>
#include <vector>

#include "api/reference_imp.h"

namespace kovix {

/// A list that holds a reference to each of its entries, which may be null. The interfaces declare different subsets of
/// these operations, so none is marked `override`; those that `Interface` lacks are for the list's owner.
template <typename Interface, typename Item>
class GenericList : public Freezable<Interface> {
public:
    // NOLINTBEGIN(modernize-use-override)
    int count() const { return static_cast<int>(items_.size()); }
    Item* at(int index) const { return has(index) ? items_[index].get() : nullptr; }
    bool add(Item* item) { return insert(count(), item); }

    bool insert(int index, Item* item) {
        if (index < 0 || index > count() || is_frozen(item)) return false;
        return this->change([&] { items_.insert(items_.begin() + index, Ref<Item>(item)); });
    }

    bool set(int index, Item* item) { return has(index) && this->hold(items_[index], item); }

    bool removeAt(int index) {
        return has(index) && this->change([&] { items_.erase(items_.begin() + index); });
    }

    bool clear() {
        return this->change([&] { items_.clear(); });
    }

    void setFrozen(bool frozen) {
        Freezable<Interface>::setFrozen(frozen);
        for (const auto& item : items_) set_frozen(item.get(), frozen);
    }
    // NOLINTEND(modernize-use-override)

    /// Appends an entry of the library's own, frozen or not. Throws `std::bad_alloc`.
    void append(Ref<Item> item) { items_.push_back(std::move(item)); }

    /// Appends a clone of each entry of `other`. Throws `std::bad_alloc`.
    void appendClones(const GenericList& other) {
        for (const auto& item : other) append(clone_of(item.get()));
    }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    bool has(int index) const { return index >= 0 && index < count(); }

    std::vector<Ref<Item>> items_;
};

/// The first entry with that name, of which only the first 64 bytes count; null if there is none.
template <typename Interface, typename Item>
Item* find_by_name(const GenericList<Interface, Item>& list, const char* name) {
    constexpr size_t kSignificantBytes = 64;
    if (!name) return nullptr;
    for (const auto& item : list) {
        if (item && std::strncmp(item->name(), name, kSignificantBytes) == 0) return item.get();
    }
    return nullptr;
}

}  // namespace kovix
