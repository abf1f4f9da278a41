// Identifier helpers shared by the readers, the store and the outputs.
#pragma once

#include <cstdint>

// Compares two blank-padded texts of the given lengths, the shorter counted
// as padded with blanks: 0 when equal, else minus or plus (position + 1) of
// the first difference, by unsigned bytes.
int compareBlankPadded(const char *a, int lengthA, const char *b, int lengthB);

// Truncation toward zero of a numeric identifier.
// Values beyond the 32-bit range saturate (NaN gives INT32_MIN), so no
// identifier read from data can make the conversion undefined.
inline int32_t truncId(double v) {
    if (!(v > -2147483649.0)) return INT32_MIN;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return (int32_t)v;
}
