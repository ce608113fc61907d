// Objects that their user is done with, kept to be used again, so that what they own is not allocated twice.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace kvx {

template <typename T>
class Spares {
public:
    /// The one put back last for which `fits` holds, as the likeliest to be in the caches, with whatever it held; else
    /// the one that `make` makes.
    template <typename Fits, typename Make>
    T take(Fits&& fits, Make&& make) {
        const auto found = std::find_if(spare_.rbegin(), spare_.rend(), fits);
        if (found == spare_.rend()) return make();
        T taken = std::move(*found);
        spare_.erase(std::next(found).base());
        return taken;
    }
    /// The same where any fits.
    template <typename Make>
    T take(Make&& make) {
        return take([](const T&) { return true; }, make);
    }
    T take() {
        return take([] { return T(); });
    }

    void put_back(T spare) { spare_.push_back(std::move(spare)); }
    size_t size() const { return spare_.size(); }
    void clear() { spare_.clear(); }

private:
    std::vector<T> spare_;
};

}  // namespace kvx
