// What the plane routines share: the argument check and the sample loop.
//
// The width of a plane counts samples, so that of packed pixels is a multiple of their channels. A routine covers its
// destination, and its sources must be at least as large. Pointers are tested before sizes, and nothing is written
// when a test fails. Rows may run upwards.
#pragma once

#include "primitives/dispatch/primitive_status.h"
#include "primitives/memory/plane.h"
#include "primitives/signal/elementwise.h"

namespace kvx::image {

template <typename T, typename... In>
constexpr PrimitiveStatus check(Plane<T> dst, Plane<In>... sources) {
    if (!dst.data || (!sources.data || ...)) return PrimitiveStatus::kNullPointer;
    const bool covered = ((sources.width >= dst.width && sources.height >= dst.height) && ...);
    return dst.width > 0 && dst.height > 0 && covered ? PrimitiveStatus::kOk : PrimitiveStatus::kBadSize;
}

/// dst(x, y) = operation(sources(x, y)...)
template <typename Out, typename Operation, typename... In>
PrimitiveStatus map(Plane<Out> dst, Operation operation, Plane<In>... sources) {
    if (const auto status = check(dst, sources...); failed(status)) return status;
    for (int y = 0; y < dst.height; ++y) vec::map(dst.row(y), dst.width, operation, sources.row(y)...);
    return PrimitiveStatus::kOk;
}

}  // namespace kvx::image
