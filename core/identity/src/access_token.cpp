/*
 * Issues and checks tokens of the form header.payload.signature, each part unpadded Base64 URL
 * text. The signature is the HMAC of the first two parts joined by their dot. Checking verifies it
 * before it reads the header or the payload.
 */
#include "access_token.h"

#include <chrono>

#include "vexa/base/json_parse.h"

namespace vexa::identity {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

std::string Signature(const Bytes& key, std::string_view signed_part) {
  const Bytes mac = HmacSha256(key, signed_part);
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

}  // namespace

std::string MakeAccessToken(const std::string& user_id, int64_t expiry_seconds, const Bytes& key) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("sub");
  writer.String(user_id);
  writer.Key("exp");
  writer.Int64(expiry_seconds);
  writer.EndObject();
  std::string token = Base64UrlEncode(kHeader) + "." +
                      Base64UrlEncode(std::string_view(buffer.GetString(), buffer.GetSize()));
  // The signature covers the token so far, meaning the header and payload with the dot between
  // them. CheckAccessToken later cuts out that same span, up to the second dot.
  token += "." + Signature(key, token);
  return token;
}

bool CheckAccessToken(const std::string& token, const Bytes& key, int64_t now_seconds,
                      std::string* user_id) {
  if (key.empty()) return false;
  const size_t first = token.find('.');
  const size_t second = first == std::string::npos ? first : token.find('.', first + 1);
  // Exactly two dots are required: a missing first dot leaves second at npos, and a third dot also
  // rejects the token.
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    return false;
  }
  const std::string_view signed_part(token.data(), second);
  std::string signature;
  if (!Base64UrlDecode(std::string_view(token).substr(second + 1), signature)) return false;
  const Bytes expected = HmacSha256(key, signed_part);
  // A signature of the wrong length also fails here, before any part is parsed.
  if (!ConstantTimeEqual(Bytes(signature.begin(), signature.end()), expected)) return false;

  // The signature holds, so the parts are ours; still read them defensively.
  std::string header;
  std::string payload;
  if (!Base64UrlDecode(signed_part.substr(0, first), header) || header != kHeader ||
      !Base64UrlDecode(signed_part.substr(first + 1), payload)) {
    return false;
  }
  rapidjson::Document doc;
  if (!ParseJson(doc, payload).Ok() || !doc.IsObject()) return false;
  auto sub = doc.FindMember("sub");
  auto exp = doc.FindMember("exp");
  // The expiry must lie strictly after now: with exp 1000 and now 1000, the token is already
  // expired.
  if (sub == doc.MemberEnd() || !sub->value.IsString() || exp == doc.MemberEnd() ||
      !exp->value.IsInt64() || exp->value.GetInt64() <= now_seconds) {
    return false;
  }
  if (user_id) user_id->assign(sub->value.GetString(), sub->value.GetStringLength());
  return true;
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vexa::identity
