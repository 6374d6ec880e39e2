// Small cryptographic helpers of the identity client, over OpenSSL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::identity {

using Bytes = std::vector<uint8_t>;

// Cryptographically strong random bytes; throws std::runtime_error when the
// generator fails.
Bytes RandomBytes(size_t count);

// PBKDF2-HMAC-SHA256 of `password` with `salt`, 32 bytes.
Bytes Pbkdf2Sha256(std::string_view password, const Bytes& salt, int iterations);

// HMAC-SHA256 of `data` under `key`, 32 bytes.
Bytes HmacSha256(const Bytes& key, std::string_view data);

// Comparison whose time does not depend on where the inputs differ.
bool ConstantTimeEqual(const Bytes& a, const Bytes& b);

// Overwrites the memory so that secrets do not linger after use.
void Cleanse(Bytes& bytes);
void Cleanse(std::string& text);

std::string ToHex(const Bytes& bytes);
// False when `text` is not an even-length lower- or upper-case hex text.
bool FromHex(std::string_view text, Bytes& out);

// Base64 with the URL alphabet and no padding.
std::string Base64UrlEncode(std::string_view data);
bool Base64UrlDecode(std::string_view text, std::string& out);

}  // namespace vexa::identity
