/*
 * Turns byte strings into SHA-256 digests and keyed digests, fetches random bytes, converts to and
 * from hex, and compares texts. Sha256 keeps eight running words and passes them through Compress
 * block by block, the padded tail last; HmacSha256 is two nested Sha256 calls over padded keys.
 * Digests are raw bytes that may contain zeros, so printing one takes Hex. Nothing is kept between
 * calls, and only RandomBytes and FromHex can report an error.
 */
#include "base/digest.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace marvik::base {
namespace {

constexpr std::array<uint32_t, 64> kRounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one block into h in place. It reads exactly 64 bytes from block, and since each result
// feeds the next call, blocks must come in message order.
void Compress(std::array<uint32_t, 8>& h, const unsigned char* block) {
  std::array<uint32_t, 64> w{};
  for (size_t i = 0; i < 16; ++i) {
    // Big-endian whatever the host's byte order. Widening comes before the shift, since a plain
    // byte would become a signed int and << 24 could reach its sign bit.
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
  }
  for (size_t i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::array<uint32_t, 8> v = h;
  for (size_t i = 0; i < 64; ++i) {
    const uint32_t s1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
    const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + s1 + ch + kRounds[i] + w[i];
    const uint32_t s0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
    const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const uint32_t t2 = s0 + maj;
    v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (int i = 0; i < 8; ++i) h[i] += v[i];
}

}  // namespace

std::string Sha256(std::string_view message) {
  std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t at = 0;
  for (; message.size() - at >= 64; at += 64) {
    Compress(h, reinterpret_cast<const unsigned char*>(message.data() + at));
  }
  // The tail, the 0x80 byte and the length in bits fill one or two blocks.
  std::array<unsigned char, 128> tail{};
  // At most 63, so the 0x80 byte always fits in the first tail block.
  const size_t rest = message.size() - at;
  for (size_t i = 0; i < rest; ++i) tail[i] = static_cast<unsigned char>(message[at + i]);
  tail[rest] = 0x80;
  // The 9 is the 0x80 byte plus eight length bytes: a rest of 55 makes 64 and fits one block, 56
  // makes 65 and needs two.
  const size_t blocks = rest + 9 > 64 ? 2 : 1;
  const uint64_t bits = uint64_t{message.size()} * 8;
  for (int i = 0; i < 8; ++i) {
    tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  for (size_t b = 0; b < blocks; ++b) Compress(h, tail.data() + 64 * b);
  std::string digest(32, '\0');
  // Most significant byte of each word first: i = 5 takes h[1] >> 16.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<char>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

namespace {

// The key as one block, each byte xor-ed with pad.
std::string PaddedKey(std::string_view key, char pad) {
  // Only a key over 64 bytes is hashed, to 32 bytes; either way zeros then fill the block.
  std::string block = key.size() > 64 ? Sha256(key) : std::string(key);
  block.resize(64, '\0');
  for (char& c : block) c = static_cast<char>(c ^ pad);
  return block;
}

}  // namespace

std::string HmacSha256(std::string_view key, std::string_view message) {
  return Sha256(PaddedKey(key, 0x5c) + Sha256(PaddedKey(key, 0x36).append(message)));
}

Expected<std::string> RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    // getrandom may deliver fewer bytes than asked, so each call continues after those already
    // there.
    const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{"getrandom: " + ErrnoText(errno)};
    }
    got += static_cast<size_t>(n);
  }
  return bytes;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, so that a byte from 0x80 up cannot become a negative index.
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

Expected<std::string> FromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Empty input passes and gives an empty string.
  if (hex.size() % 2 != 0) return Error{"odd number of hex digits"};
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return Error{"not a hex digit"};
    bytes += static_cast<char>(hi << 4 | lo);
  }
  return bytes;
}

bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers differing bits without stopping at the first mismatch, so the time doesn't show where
  // the texts differ.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace marvik::base
