/*
 * Implements the shared helpers. Time texts go through the core library's local-time conversion at
 * its fixed UTC offset, apart from NowAsString, which uses the machine's local time. Process facts
 * come from /proc and getpid, trimming is locale-aware, doubles are compared with a tolerance, and
 * JSON is written through a rapidjson writer.
 */
#include "common/common.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <vector>

#include "vexa/base/time.h"
#include "vexa/identity/orbel_id.h"

namespace Lumak2 {
std::string NowAsString() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char text[100] = {};
  // The output is 15 characters, so the zeroed 100-byte buffer always holds it with its
  // terminator.
  std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", std::localtime(&now));
  return text;
}

std::filesystem::path exe_path() {
  // readlink neither terminates nor reports a cut target: grow the buffer
  // until the target fits.
  std::vector<char> buffer(1024);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // A result that fills the whole buffer may be cut off, so only a shorter one is accepted;
    // otherwise the buffer doubles, 1024 to 2048 and so on.
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(n)))
          .parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

int GetPID() {
  return static_cast<int>(getpid());
}

std::string EpochNanoToHumanTime(int64_t epoch_nano) {
  return vexa::FormatLocalMicros(epoch_nano, vexa::kLocalUtcOffsetHours);
}

std::string GetDateStr(int64_t epoch_nano) {
  const vexa::LocalDateTime t =
      vexa::EpochNanoToLocalDateTime(epoch_nano, vexa::kLocalUtcOffsetHours);
  char text[48] = {};
  // tm_year counts from 1900 and tm_mon from 0, which is why the offsets are added.
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", t.date.tm_year + 1900, t.date.tm_mon + 1,
                t.date.tm_mday);
  return text;
}

bool DoubleEqual(double a, double b) {
  // NaN is checked first because NaN never compares equal to itself.
  if (std::isnan(a) && std::isnan(b)) return true;
  // Infinities need an exact test, since inf minus inf is NaN and fails the tolerance test; so 1.0
  // and 1.0000005 are equal, while 1.0 and 1.000002 are not.
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) < 1e-6;
}

std::string Trim(std::string text) {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  size_t end = text.size();
  while (end > 0 && ctype.is(std::ctype_base::space, text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && ctype.is(std::ctype_base::space, text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

std::string GetVexaConfigsPath() {
  return vexa::identity::DefaultStoreFolder().string();
}

std::string ToString(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Lumak2
