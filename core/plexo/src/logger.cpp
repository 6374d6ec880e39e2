#include "plexo/logger.h"

#include <atomic>
#include <mutex>

namespace plexo {
namespace {

std::atomic<int> g_level{kInfo};

// Guards the output pointer and every write to the stream, so records of
// different threads never interleave and SetOutput never races a write.
std::mutex g_output_mutex;
std::ostream* g_output = nullptr;

}  // namespace

void SetLevel(LogLevel level) {
  g_level.store(level, std::memory_order_relaxed);
}

LogLevel GetLevel() {
  return static_cast<LogLevel>(g_level.load(std::memory_order_relaxed));
}

void SetOutput(std::ostream* stream) {
  std::lock_guard<std::mutex> lock(g_output_mutex);
  g_output = stream;
}

Logger::Logger(const Logger& other) : FastBuffer(other), record_start_(other.Size()) {}

void Logger::Append(const std::string& text) {
  StringFmt(*this, text.data(), text.size(), false);
}

template <typename WriteValue>
Logger& Logger::WritePair(std::string_view key, WriteValue write_value) {
  try {
    FastBufferGuard guard(*this);
    guard.reserve(2);
    StringFmt(*this, key.data(), key.size(), false);
    guard.Put(':');
    write_value();
    guard.Put(',');
  } catch (...) {
    Discard();
    throw;
  }
  return *this;
}

Logger& Logger::Pair(std::string_view key, std::string_view value) {
  return WritePair(key, [&] { StringFmt(*this, value.data(), value.size(), false); });
}

void Logger::Emit(LogLevel level) noexcept {
  if (level <= GetLevel()) {
    // The record closes with "}" in place of the last pair's ",", and a line
    // feed frames it.
    std::string_view body = View();
    if (body.back() == ',') body.remove_suffix(1);
    try {
      std::lock_guard<std::mutex> lock(g_output_mutex);
      if (g_output != nullptr) {
        g_output->write(body.data(), static_cast<std::streamsize>(body.size()));
        g_output->write("}\n", 2);
        g_output->flush();
      }
    } catch (...) {
      // A record that cannot be written is dropped; logging never throws.
    }
  }
  Truncate(record_start_);
}

}  // namespace plexo
