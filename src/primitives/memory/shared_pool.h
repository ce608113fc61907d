// Objects that several holders share, such as the pictures of a codec that its references, queues and output hold:
// one is used again once they have all let go of it, so that none is allocated twice.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

namespace kvx {

template <typename T>
class SharedPool {
public:
    /// One that nobody else holds, with whatever it held before, and for which `fits` holds; else the one that `make`
    /// makes. Those that don't fit leave the pool at once, and live only as long as their holders need them.
    template <typename Fits, typename Make>
    std::shared_ptr<T> take(Fits&& fits, Make&& make) {
        std::erase_if(shared_, [&](const std::shared_ptr<T>& shared) { return !fits(*shared); });
        for (const std::shared_ptr<T>& shared : shared_)
            if (shared.use_count() == 1) return shared;
        return shared_.emplace_back(make());
    }

    /// The same where all fit.
    template <typename Make>
    std::shared_ptr<T> take(Make&& make) {
        return take([](const T&) { return true; }, make);
    }

    void clear() { shared_.clear(); }

private:
    std::vector<std::shared_ptr<T>> shared_;
};

}  // namespace kvx
