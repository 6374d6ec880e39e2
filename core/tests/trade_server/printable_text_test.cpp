// Texts from clients in the server's log: control characters and the
// characters that turn a line's reading around are escaped, every other
// character (Chinese names, punctuation next to those) kept.
#include "printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa::trade_server {
namespace {

TEST(PrintableTextTest, ControlAndDirectionCharactersAreEscaped) {
  struct Case {
    const char* name;
    std::string text;
    std::string printed;
  };
  const Case cases[] = {
      {"plain", "alice", "alice"},
      {"Chinese", "张三", "张三"},
      {"key separator", std::string("9999\x1f") + "alice", "9999\\x1falice"},
      {"newline and DEL", "a\nb\x7f", "a\\x0ab\\x7f"},
      {"right-to-left override", "user\u202Egpj.exe", "user\\u202egpj.exe"},
      {"every override and embedding", "\u202A\u202B\u202C\u202D\u202E",
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"isolates", "\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
      {"marks", "\u200E\u200F\u061C", "\\u200e\\u200f\\u061c"},
      {"C1 control", "a\u0085b\u009B", "a\\u0085b\\u009b"},
      {"neighbours kept", "\u2010\u2029\u2065\u206A\u00A0", "\u2010\u2029\u2065\u206A\u00A0"},
      {"cut sequence kept", "ab\xe2\x80", "ab\xe2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Printable(c.text), c.printed);
  }
}

}  // namespace
}  // namespace vexa::trade_server
