// Reversing the byte order of every element of a vector. The vectors need no alignment, and the destination may be
// the source.
#pragma once

#include "primitives/dispatch/primitive_status.h"

namespace kvx {

PrimitiveStatus swap_bytes_u16(const void* src, void* dst, int n);
PrimitiveStatus swap_bytes_u24(const void* src, void* dst, int n);
PrimitiveStatus swap_bytes_u32(const void* src, void* dst, int n);

inline PrimitiveStatus swap_bytes_inplace_u16(void* srcdst, int n) {
    return swap_bytes_u16(srcdst, srcdst, n);
}

inline PrimitiveStatus swap_bytes_inplace_u24(void* srcdst, int n) {
    return swap_bytes_u24(srcdst, srcdst, n);
}

inline PrimitiveStatus swap_bytes_inplace_u32(void* srcdst, int n) {
    return swap_bytes_u32(srcdst, srcdst, n);
}

}  // namespace kvx
