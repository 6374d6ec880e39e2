/*
 * Implements the record buffer: it starts holding "{", grows only through a guard's reservation,
 * and a copy keeps just the bytes written.
 */
#include <cstring>

#include "plexo/logger.h"

namespace plexo {

FastBuffer::FastBuffer()
    : reserved_(1), capacity_(kInitialCapacity), start_(new char[kInitialCapacity]), pos_(start_) {
  *pos_++ = '{';
}

// The copy has no spare room, so its first reservation grows it.
FastBuffer::FastBuffer(const FastBuffer& other)
    : reserved_(other.Size()),
      capacity_(other.Size()),
      start_(new char[other.Size()]),
      pos_(start_ + other.Size()) {
  std::memcpy(start_, other.start_, other.Size());
}

void FastBuffer::Truncate(uint64_t size) {
  pos_ = start_ + size;
  reserved_ = size;
}

void FastBufferGuard::reserve(uint64_t n) {
  outstanding_ += n;
  buffer_.reserved_ += n;
  if (buffer_.reserved_ <= buffer_.capacity_) return;

  // Twice the reserved length: reserving past 512 up to 600 gives a 1200-byte array.
  const uint64_t capacity = buffer_.reserved_ * 2;
  char* grown;
  try {
    grown = new char[capacity];
  } catch (...) {
    outstanding_ -= n;
    buffer_.reserved_ -= n;
    throw;
  }
  const size_t written = static_cast<size_t>(buffer_.pos_ - buffer_.start_);
  std::memcpy(grown, buffer_.start_, written);
  delete[] buffer_.start_;
  buffer_.start_ = grown;
  buffer_.pos_ = grown + written;
  buffer_.capacity_ = capacity;
}

void FastBufferGuard::Put(const char* bytes, size_t n) {
  std::memcpy(buffer_.pos_, bytes, n);
  buffer_.pos_ += n;
  outstanding_ -= n;
}

}  // namespace plexo
