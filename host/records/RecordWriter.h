#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "host/records/RecordBuffer.h"
#include "host/records/RecordEncodingError.h"
#include "text/TextCodec.h"

static_assert(std::endian::native == std::endian::little, "the record encoding copies values raw");

// Which stored form all text of one write takes; null and empty text look the same in both.
enum class StringEncoding { Utf8, Utf16 };

// One root write: appends to a RecordBuffer. The Put* operations write without a capacity check and
// are only used after Ensure() has made room; everything else checks for itself.
class RecordWriter {
 public:
  static constexpr int DepthLimit = 1000;
  static constexpr int MaxMemberCount = 249;

  explicit RecordWriter(RecordBuffer& out, StringEncoding encoding = StringEncoding::Utf8)
      : _out(out), _encoding(encoding), _pos(out._data.get() + out._size), _end(out._data.get() + out._capacity) {}
  ~RecordWriter() { Flush(); }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  StringEncoding Encoding() const { return _encoding; }
  int Depth() const { return _depth; }
  std::size_t Size() const { return static_cast<std::size_t>(_pos - _out._data.get()); }
  // Makes the buffer's size match what was written.
  void Flush() { _out._size = Size(); }

  void WriteMemberCountHeader(int count) {
    if (count < 0 || count > MaxMemberCount) RecordEncodingError::MemberCountTooLarge(count);
    Ensure(1);
    PutByte(static_cast<std::uint8_t>(count));
  }
  void WriteNullHeader() {
    Ensure(1);
    PutByte(0xFF);
  }
  // A packed run of fixed-width values, optionally behind a member-count header.
  template <class... T>
  void WriteFixed(const T&... values) {
    Ensure((sizeof(T) + ... + 0));
    (Put(values), ...);
  }
  [[gnu::always_inline]] void WriteCount(std::int32_t count) {
    Ensure(4);
    Put(count);
  }
  void WriteNullCount() { WriteCount(-1); }

  void WriteText(const std::optional<std::string>& text) {
    if (!text) {
      WriteNullCount();
    } else {
      WriteText(std::string_view(*text));
    }
  }
  void WriteText(std::string_view text) {
    if (text.empty()) {
      WriteCount(0);
      return;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    if (_encoding == StringEncoding::Utf8 && TextCodec::IsAscii(p, text.size()) && text.size() < 0x7FFFFFFF) {
      const auto n = static_cast<std::int32_t>(text.size());
      Ensure(8 + text.size());
      Put(~n);
      Put(n);
      PutBytes(p, text.size());
      return;
    }
    WriteTextSlow(p, text.size());
  }

  // Nesting depth around every nested value; the limit stops a cycle from running forever.
  bool EnterNested() { return ++_depth < DepthLimit; }
  void LeaveNested() { --_depth; }

  [[gnu::always_inline]] void Ensure(std::size_t n) {
    if (static_cast<std::size_t>(_end - _pos) < n) Grow(n);
  }
  // Direct access for packed runs: writing through a local cursor keeps the compiler from reloading
  // the position after every byte stored.
  std::uint8_t* Cursor() const { return _pos; }
  void SetCursor(std::uint8_t* p) { _pos = p; }

  template <class T>
  void Put(const T& value) {
    std::memcpy(_pos, &value, sizeof(T));
    _pos += sizeof(T);
  }
  void Put(bool value) { *_pos++ = value ? 1 : 0; }
  void PutByte(std::uint8_t b) { *_pos++ = b; }
  void PutBytes(const void* p, std::size_t n) {
    if (n) std::memcpy(_pos, p, n);
    _pos += n;
  }
  void WriteBytes(const void* p, std::size_t n) {
    Ensure(n);
    PutBytes(p, n);
  }

 private:
  void Grow(std::size_t n);
  void WriteTextSlow(const std::uint8_t* p, std::size_t n);

  RecordBuffer& _out;
  StringEncoding _encoding;
  std::uint8_t* _pos;
  std::uint8_t* _end;
  int _depth = 0;
};

