/*
 * Wraps OpenSSL for random bytes, password hashing, HMAC signing, constant-time comparison and
 * wiping, and adds hand-written hex and unpadded Base64 URL codecs. Each OpenSSL failure becomes a
 * std::runtime_error. Each malformed input to a decoder gives false and leaves the output argument
 * unchanged.
 */
#include "identity_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace vexa::identity {
namespace {

constexpr size_t kDigestSize = 32;
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Value of each byte in the URL alphabet, -1 for bytes outside it.
const std::array<int, 256>& Base64UrlValues() {
  static const std::array<int, 256> values = [] {
    std::array<int, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kBase64Url[i])] = i;
    return v;
  }();
  return values;
}

}  // namespace

Bytes RandomBytes(size_t count) {
  Bytes out(count);
  // A count of zero returns an empty result without calling the generator.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random generator failed");
  }
  return out;
}

Bytes Pbkdf2Sha256(std::string_view password, const Bytes& salt, int iterations) {
  Bytes out(kDigestSize);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return out;
}

Bytes HmacSha256(const Bytes& key, std::string_view data) {
  Bytes out(kDigestSize);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
           &length) == nullptr ||
      length != kDigestSize) {
    throw std::runtime_error("token signing failed");
  }
  return out;
}

bool ConstantTimeEqual(const Bytes& a, const Bytes& b) {
  // Only the contents are compared in constant time; inputs of different sizes return false at
  // once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Cleanse(Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  // The vector is emptied after wiping, so a cleansed key reads as empty, which CheckAccessToken
  // rejects.
  bytes.clear();
}

void Cleanse(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

std::string ToHex(const Bytes& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high nibble comes first: the byte 0xA5 becomes "a5".
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0f]);
  }
  return out;
}

bool FromHex(std::string_view text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  Bytes bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // Assigned only after every pair has parsed, so a failing call leaves out unchanged.
  out = std::move(bytes);
  return true;
}

std::string Base64UrlEncode(std::string_view data) {
  std::string out;
  // The reserve counts the padded length; the unpadded output is shorter, with 1, 2 and 3 bytes
  // giving 2, 3 and 4 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    acc = (acc << 8) | static_cast<uint8_t>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kBase64Url[(acc >> bits) & 0x3f]);
    }
  }
  // Leftover bits are padded with zeros on the right: after one byte, 2 bits remain and are
  // shifted up by 4 into a final character.
  if (bits > 0) out.push_back(kBase64Url[(acc << (6 - bits)) & 0x3f]);
  return out;
}

bool Base64UrlDecode(std::string_view text, std::string& out) {
  // A single leftover character cannot encode a whole byte.
  if (text.size() % 4 == 1) return false;
  const auto& values = Base64UrlValues();
  std::string decoded;
  decoded.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = values[static_cast<uint8_t>(c)];
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Each full byte is taken from the top of the bits held; older high bits of acc may shift
      // out of the 32-bit value, since they were already emitted.
      decoded.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Unused low bits must be zero, so every token has exactly one spelling.
  if ((acc & ((1u << bits) - 1)) != 0) return false;
  out = std::move(decoded);
  return true;
}

}  // namespace vexa::identity
