/*
 * Multiplies in 64 bits, then divides rounding to nearest, halves away from zero.
 */
#include "platform/win32_types.h"

#include <cstdint>
#include <limits>

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    // Rounding works on magnitudes: for -5 * 1 / 2, half is 1, (5 + 1) / 2 gives 3, and the sign
    // makes it -3.
    std::int64_t half = (denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator) / 2;
    bool negative = (product < 0) != (denominator < 0);
    std::int64_t magnitude = (product < 0 ? -product : product);
    std::int64_t divisor = denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator;
    std::int64_t q = (magnitude + half) / divisor;
    if (q > std::numeric_limits<int>::max()) return -1;
    return static_cast<int>(negative ? -q : q);
}
