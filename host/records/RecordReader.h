#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "host/records/RecordEncodingError.h"
#include "text/TextCodec.h"

// One root read over a span of bytes. Every read checks the bytes left first, so no input can make
// it read outside the span; the Get* operations skip that check and follow a Require() for the run.
class RecordReader {
 public:
  static constexpr int NullHeader = -1;
  static constexpr std::int32_t NullCount = -1;

  explicit RecordReader(std::span<const std::uint8_t> bytes)
      : _begin(bytes.data()), _pos(bytes.data()), _end(bytes.data() + bytes.size()) {}

  std::size_t Consumed() const { return static_cast<std::size_t>(_pos - _begin); }
  std::size_t Remaining() const { return static_cast<std::size_t>(_end - _pos); }

  // The member count 0 to 254, or NullHeader for a null record.
  [[gnu::always_inline]] int ReadMemberCountHeader() {
    Require(1);
    const std::uint8_t h = *_pos++;
    return h == 0xFF ? NullHeader : h;
  }
  template <class... T>
  void ReadFixed(T&... values) {
    Require((sizeof(T) + ... + 0));
    (Get(values), ...);
  }
  // A collection count, or NullCount; a count that the bytes left cannot hold fails here.
  [[gnu::always_inline]] std::int32_t ReadCount() {
    std::int32_t c;
    ReadFixed(c);
    if (c < 0) {
      if (c == NullCount) return c;
      RecordEncodingError::NegativeLength(c);
    }
    if (static_cast<std::size_t>(c) > Remaining()) RecordEncodingError::LengthTooLarge(c);
    return c;
  }

  // Text: replaces the value (null, empty, or the stored characters), reusing its storage.
  void ReadText(std::optional<std::string>& text) {
    std::int32_t h;
    ReadFixed(h);
    if (h == -1) {
      text.reset();
      return;
    }
    if (h < -1 && !text) {
      // A new string built straight from the bytes: the common case of a record read anew.
      const std::uint8_t* p;
      std::size_t n;
      if (TakeUtf8(h, p, n)) {
        text.emplace(reinterpret_cast<const char*>(p), n);
      } else {
        TextCodec::SanitizeUtf8(p, n, text.emplace());
      }
      return;
    }
    if (!text) text.emplace();
    ReadTextBody(h, *text);
  }
  // A dictionary key: text that must not be null.
  void ReadKeyText(std::string& text) {
    std::int32_t h;
    ReadFixed(h);
    if (h == -1) RecordEncodingError::NullKey();
    ReadTextBody(h, text);
  }

  void Require(std::size_t n) const {
    if (Remaining() < n) RecordEncodingError::SequenceEnd();
  }
  const std::uint8_t* Cursor() const { return _pos; }
  void SetCursor(const std::uint8_t* p) { _pos = p; }

  template <class T>
  void Get(T& value) {
    std::memcpy(&value, _pos, sizeof(T));
    _pos += sizeof(T);
  }
  void Get(bool& value) { value = *_pos++ != 0; }
  const std::uint8_t* Take(std::size_t n) {
    Require(n);
    const std::uint8_t* p = _pos;
    _pos += n;
    return p;
  }

 private:
  void ReadTextBody(std::int32_t h, std::string& text) {
    if (h == 0) {
      text.clear();
      return;
    }
    if (h < -1) {
      const std::uint8_t* p;
      std::size_t n;
      if (TakeUtf8(h, p, n)) {
        // resize and copy: cheaper than assign's aliasing checks, and free of allocation when the
        // string already has the room.
        text.resize(n);
        std::memcpy(text.data(), p, n);
      } else {
        TextCodec::SanitizeUtf8(p, n, text);
      }
      return;
    }
    if (static_cast<std::size_t>(h) > Remaining()) RecordEncodingError::LengthTooLarge(h);
    const std::uint8_t* p = Take(2 * static_cast<std::size_t>(h));
    TextCodec::Utf16LeToUtf8(p, static_cast<std::size_t>(h), text);
  }

  // The UTF-8 form after its header h: checks the counts, takes the n bytes at p; true if they are
  // valid UTF-8 and can be used as they are.
  bool TakeUtf8(std::int32_t h, const std::uint8_t*& p, std::size_t& n) {
    const std::int32_t bytes = ~h;
    std::int32_t units;
    ReadFixed(units);
    if (static_cast<std::size_t>(bytes) > Remaining()) RecordEncodingError::LengthTooLarge(bytes);
    if (static_cast<std::int64_t>(units) > 3 * (static_cast<std::int64_t>(Remaining()) + 1))
      RecordEncodingError::LengthTooLarge(bytes);
    n = static_cast<std::size_t>(bytes);
    p = _pos;
    _pos += n;
    return TextCodec::IsAscii(p, n) || TextCodec::IsValidUtf8(p, n);
  }

  const std::uint8_t* _begin;
  const std::uint8_t* _pos;
  const std::uint8_t* _end;
};
