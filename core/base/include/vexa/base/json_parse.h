// The one way the package parses a JSON text. RapidJSON's parser, and the
// copy and write of a document, descend one native stack frame per level of
// nesting, so a tampered file nested a hundred thousand levels deep would
// overflow the stack: a text nested deeper than kMaxJsonDepth is refused
// with its own error before it is built. A string or key that holds a NUL
// character (\u0000) is refused too: the C strings it would reach (paths,
// passwords, order ids) would end at it and mean something else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "vexa/base/rapidjson.h"

namespace vexa {

// Deepest nesting of objects and arrays that a JSON text may have.
inline constexpr size_t kMaxJsonDepth = 256;

struct JsonParseResult {
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  size_t offset = 0;      // where the parse stopped
  bool too_deep = false;  // nested deeper than kMaxJsonDepth
  bool nul = false;       // a string or key holds a NUL character

  bool Ok() const { return code == rapidjson::kParseErrorNone && !too_deep && !nul; }
};

// "偏移 <offset>, <reason>": the reason a text did not parse, for messages.
std::string JsonErrorText(const JsonParseResult& result);

namespace json_detail {

// Passes the parser's events on to the document, refusing to open a level
// beyond kMaxJsonDepth and a string or key with a NUL character.
class DepthLimitedHandler {
 public:
  using Ch = char;
  using SizeType = rapidjson::SizeType;

  explicit DepthLimitedHandler(rapidjson::Document& document) : m_document(document) {}

  bool TooDeep() const { return m_too_deep; }
  bool HasNul() const { return m_nul; }

  bool Null() { return m_document.Null(); }
  bool Bool(bool b) { return m_document.Bool(b); }
  bool Int(int i) { return m_document.Int(i); }
  bool Uint(unsigned u) { return m_document.Uint(u); }
  bool Int64(int64_t i) { return m_document.Int64(i); }
  bool Uint64(uint64_t u) { return m_document.Uint64(u); }
  bool Double(double d) { return m_document.Double(d); }
  bool RawNumber(const Ch* text, SizeType length, bool copy) {
    return m_document.RawNumber(text, length, copy);
  }
  bool String(const Ch* text, SizeType length, bool copy) {
    return NulFree(text, length) && m_document.String(text, length, copy);
  }
  bool Key(const Ch* text, SizeType length, bool copy) {
    return NulFree(text, length) && m_document.Key(text, length, copy);
  }
  bool StartObject() { return Enter() && m_document.StartObject(); }
  bool EndObject(SizeType members) {
    --m_depth;
    return m_document.EndObject(members);
  }
  bool StartArray() { return Enter() && m_document.StartArray(); }
  bool EndArray(SizeType elements) {
    --m_depth;
    return m_document.EndArray(elements);
  }

 private:
  bool Enter() {
    if (m_depth == kMaxJsonDepth) {
      m_too_deep = true;
      return false;
    }
    ++m_depth;
    return true;
  }
  bool NulFree(const Ch* text, SizeType length) {
    if (std::memchr(text, '\0', length) == nullptr) return true;
    m_nul = true;
    return false;
  }

  rapidjson::Document& m_document;
  size_t m_depth = 0;
  bool m_too_deep = false;
  bool m_nul = false;
};

}  // namespace json_detail

// Parses `text` (UTF-8, `kFlags` as for Document::Parse) into `document`.
// On failure the document is null and the result tells why.
template <unsigned kFlags = rapidjson::kParseDefaultFlags>
JsonParseResult ParseJson(rapidjson::Document& document, std::string_view text) {
  JsonParseResult result;
  auto generate = [&](rapidjson::Document& target) {
    json_detail::DepthLimitedHandler handler(target);
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
    rapidjson::Reader reader;
    const rapidjson::ParseResult parsed = reader.Parse<kFlags>(input, handler);
    result.code = parsed.Code();
    result.offset = parsed.Offset();
    result.too_deep = handler.TooDeep();
    result.nul = handler.HasNul();
    return result.Ok();
  };
  document.Populate(generate);
  if (!result.Ok()) document.SetNull();
  return result;
}

}  // namespace vexa
