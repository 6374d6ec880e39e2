// Structured logging. A log record is one JSON object of "key":"value" pairs
// built in the logger's growing byte array and written as one line by Emit.
//
// A logger is used by one thread at a time; emission and the process-wide
// output (SetOutput) are safe from any number of threads, each with its own
// logger (copy the process-wide logger to log from another thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>

namespace plexo {

enum LogLevel : int {
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6,
};

// Records of a level above the threshold (less severe) are dropped. The
// threshold starts at kInfo.
void SetLevel(LogLevel level);
LogLevel GetLevel();

// The process-wide output stream; null detaches it (records are dropped).
// The stream must outlive its use as output.
void SetOutput(std::ostream* stream);

class FastBufferGuard;

// The byte array that a record is built in. `reserved_` counts the bytes
// written plus the bytes that live guards reserved and have not written yet.
class FastBuffer {
 public:
  static constexpr uint64_t kInitialCapacity = 512;

  FastBuffer& operator=(const FastBuffer&) = delete;

  uint64_t ReservedLength() const { return reserved_; }
  uint64_t Capacity() const { return capacity_; }
  uint64_t Size() const { return static_cast<uint64_t>(pos_ - start_); }
  std::string_view View() const { return {start_, static_cast<size_t>(pos_ - start_)}; }

 protected:
  FastBuffer();
  // An array exactly as large as the bytes written in `other`, holding them.
  FastBuffer(const FastBuffer& other);
  ~FastBuffer() { delete[] start_; }

  // Moves the write position back to `size` bytes; no guard may be live.
  void Truncate(uint64_t size);

 private:
  friend class FastBufferGuard;

  uint64_t reserved_;
  uint64_t capacity_;
  char* start_;
  char* pos_;
};

// A scoped reservation in a buffer: bytes are reserved before they are
// written with Put; what is reserved and not written is given back when the
// guard ends (also when an exception ends it).
class FastBufferGuard {
 public:
  explicit FastBufferGuard(FastBuffer& buffer) : buffer_(buffer) {}
  ~FastBufferGuard() { buffer_.reserved_ -= outstanding_; }
  FastBufferGuard(const FastBufferGuard&) = delete;
  FastBufferGuard& operator=(const FastBufferGuard&) = delete;

  // Reserves n more bytes; grows the array to twice the reserved length
  // when the reservation no longer fits.
  void reserve(uint64_t n);

  // Writes one reserved byte.
  void Put(char c) {
    *buffer_.pos_++ = c;
    --outstanding_;
  }
  // Writes `n` reserved bytes.
  void Put(const char* bytes, size_t n);

 private:
  FastBuffer& buffer_;
  uint64_t outstanding_ = 0;
};

// Writes `length` characters as a JSON string value ("..." with the JSON
// escapes). With `verbatim` true the characters are written between the
// quotes without escaping; the caller vouches that none needs it.
void StringFmt(FastBuffer& buffer, const char* chars, size_t length, bool verbatim);

// Builds and emits records. The buffer holds "{" plus the pairs of the record
// under construction. A copy also carries over the pairs its source held at
// the time of the copy: every record of the copy begins with them.
class Logger : public FastBuffer {
 public:
  Logger() = default;
  Logger(const Logger& other);
  Logger& operator=(const Logger&) = delete;
  ~Logger() = default;

  // Writes a std::string as a JSON string value.
  void Append(const std::string& text);

  // Adds the pair "key":"value" to the record under construction. When an
  // exception interrupts it, the whole record is rolled back.
  Logger& Pair(std::string_view key, std::string_view value);

  // Finishes the record built so far, writes it as one line to the output
  // when its level passes the threshold, and starts the next record. Never
  // throws.
  void Emit(LogLevel level) noexcept;

  // Drops the pairs of the record under construction.
  void Discard() { Truncate(record_start_); }

  // A record at info level with the message of a literal (without its
  // terminating zero).
  template <size_t N>
  void Info(const char (&text)[N]) {
    Pair("level", std::string_view("info", 4));
    Pair("msg", std::string_view(text, N - 1));
    Emit(kInfo);
  }

  // A record at error level.
  void Error(const std::string& text) {
    Pair("level", std::string_view("error", 5));
    Pair("msg", text);
    Emit(kError);
  }

 private:
  // Writes one pair whose value `write_value` writes.
  template <typename WriteValue>
  Logger& WritePair(std::string_view key, WriteValue write_value);

  // Where each record's own pairs begin: after "{" and the pairs a copy
  // carried over.
  uint64_t record_start_ = 1;
};

// Rolls back the record under construction when an exception leaves the
// scope before the record was emitted, so that a record built over several
// statements leaves nothing behind.
class RecordScope {
 public:
  explicit RecordScope(Logger& logger) : logger_(logger), exceptions_(std::uncaught_exceptions()) {}
  ~RecordScope() {
    if (std::uncaught_exceptions() > exceptions_) logger_.Discard();
  }
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;

 private:
  Logger& logger_;
  int exceptions_;
};

}  // namespace plexo
