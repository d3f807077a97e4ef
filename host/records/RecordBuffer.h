/*
 * Owns a byte block whose used size is tracked apart from its capacity, so one block can serve
 * many writes. RecordWriter, a friend, puts the bytes in; the public side can read, copy, move,
 * reserve and clear. The bytes between _size and _capacity are not initialised and must not be
 * read.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

// The bytes of one root write. Unlike a std::vector it never zero-fills what it grows into, and a
// buffer kept between writes is reused without reallocating once it is large enough.
class RecordBuffer {
 public:
  RecordBuffer() = default;
  RecordBuffer(const RecordBuffer& other) { *this = other; }
  RecordBuffer& operator=(const RecordBuffer& other) {
    if (this != &other) {
      // Dropping the size first keeps Reserve from copying old bytes that are about to be
      // replaced. A large enough block is kept: 5 bytes copied into a capacity of 16 leave it at
      // 16.
      _size = 0;
      Reserve(other._size);
      if (other._size) std::memcpy(_data.get(), other._data.get(), other._size);
      _size = other._size;
    }
    return *this;
  }
  RecordBuffer(RecordBuffer&& other) noexcept
      : _data(std::move(other._data)), _size(other._size), _capacity(other._capacity) {
    // The source no longer has a block, so its capacity must fall to zero as well; otherwise a
    // later Reserve would return early with _data null.
    other._size = other._capacity = 0;
  }
  RecordBuffer& operator=(RecordBuffer&& other) noexcept {
    _data = std::move(other._data);
    _size = other._size;
    _capacity = other._capacity;
    other._size = other._capacity = 0;
    return *this;
  }

  const std::uint8_t* data() const { return _data.get(); }
  std::size_t size() const { return _size; }
  std::size_t capacity() const { return _capacity; }
  bool empty() const { return _size == 0; }
  const std::uint8_t* begin() const { return _data.get(); }
  const std::uint8_t* end() const { return _data.get() + _size; }
  std::uint8_t operator[](std::size_t i) const { return _data[i]; }
  std::span<const std::uint8_t> Span() const { return {_data.get(), _size}; }
  std::vector<std::uint8_t> ToVector() const { return {begin(), end()}; }

  void Clear() { _size = 0; }
  void Reserve(std::size_t capacity) {
    if (capacity <= _capacity) return;
    // Plain new[] leaves the bytes unset, where std::make_unique would zero them. The old block is
    // replaced only after this succeeds, so a failed allocation leaves the contents intact.
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
    if (_size) std::memcpy(grown.get(), _data.get(), _size);
    _data = std::move(grown);
    _capacity = capacity;
  }

 private:
  friend class RecordWriter;
  std::unique_ptr<std::uint8_t[]> _data;
  std::size_t _size = 0;
  std::size_t _capacity = 0;
};
