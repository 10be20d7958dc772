// SHA-256 and HMAC-SHA-256 (FIPS 180-4, RFC 2104), random bytes from the
// kernel, and hex: what lets a run tell whether a secret still holds a value
// without keeping the value.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace marvik::base {

// The 32 bytes of the digest.
std::string Sha256(std::string_view message);
std::string HmacSha256(std::string_view key, std::string_view message);

// count bytes from getrandom(2).
Expected<std::string> RandomBytes(size_t count);

// Lower-case hex of bytes, and back (an error for anything but pairs of hex digits).
std::string Hex(std::string_view bytes);
Expected<std::string> FromHex(std::string_view hex);

// Equal texts, in a time that depends on their lengths only.
bool SameBytes(std::string_view a, std::string_view b);

}  // namespace marvik::base
