// Hexadecimal digits.
//
//   int v = hex_digit_value('b');   // 11; -1 for a character that is not a hex digit
//
// Pure functions; safe from any thread.
#pragma once

namespace halvet {

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace halvet
