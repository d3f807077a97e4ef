#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The host's one conversion between UTF-8 text in memory and UTF-16: the records' two stored text forms
// and the Java bridge's strings. Both directions are lenient: a malformed UTF-8 sequence or an unpaired
// UTF-16 surrogate becomes U+FFFD, never an error, because a save must stay readable and a native call
// must go through whatever text the game put in it. Bytes are read as std::uint8_t throughout, so the
// signedness of char changes nothing.
class TextCodec {
 public:
  static bool IsAscii(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i)
      if (p[i] & 0x80) return false;
    return true;
  }
  static bool IsAscii(std::string_view text) { return IsAscii(Bytes(text), text.size()); }

  // Decodes one code point at p (p < end), returning it and advancing p; a malformed sequence yields
  // U+FFFD and advances past its longest valid prefix (at least one byte).
  static char32_t NextCodePoint(const std::uint8_t*& p, const std::uint8_t* end);

  static bool IsValidUtf8(const std::uint8_t* p, std::size_t n);
  // UTF-16 code units of the text as it would be stored (malformed sequences count as one unit).
  static std::size_t Utf16Length(const std::uint8_t* p, std::size_t n);
  // out becomes the text with every malformed sequence replaced by U+FFFD.
  static void SanitizeUtf8(const std::uint8_t* p, std::size_t n, std::string& out);

  // The records' UTF-16 form: little-endian code units in bytes, whatever the machine's byte order.
  // Writes at most n units to out; returns their number.
  static std::size_t Utf8ToUtf16Le(const std::uint8_t* p, std::size_t n, std::uint8_t* out);
  // out becomes the UTF-8 text of `units` little-endian code units at p.
  static void Utf16LeToUtf8(const std::uint8_t* p, std::size_t units, std::string& out);

  // Code units in the machine's own order, as the JVM hands them over.
  static std::u16string Utf8ToUtf16(std::string_view text);
  static std::string Utf16ToUtf8(std::u16string_view units);

  static void AppendUtf8(char32_t cp, std::string& out);

  // Text from outside (a save, a manifest, a JSON form) quoted in an error: at most `limit` bytes of it,
  // cut at a character's start with "..." after, and its control characters (U+0000 to U+001F, U+007F
  // to U+009F) escaped as \u00XX, so that it can neither flood the output nor move a terminal's cursor
  // or start a line of its own.
  static std::string Excerpt(std::string_view text, std::size_t limit = 60);
  // Text shown on a terminal as it is but for its controls (U+0000 to U+001F, U+007F to U+009F), as
  // \u00XX, and the bytes that are no part of UTF-8, as \xNN (replaced, they would read as U+FFFD,
  // which the text may hold as well).
  static std::string ForTerminal(std::string_view text);

 private:
  static const std::uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
  }
};
