#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Conversions between the UTF-8 text held in memory and the two stored text forms. Both directions are
// lenient: a malformed UTF-8 sequence or an unpaired UTF-16 surrogate becomes U+FFFD, never an error,
// because a save must stay readable whatever text the game put in it.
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

  // Decodes one code point at p (p < end), returning it and advancing p; a malformed sequence yields
  // U+FFFD and advances past its longest valid prefix (at least one byte).
  static char32_t NextCodePoint(const std::uint8_t*& p, const std::uint8_t* end);

  static bool IsValidUtf8(const std::uint8_t* p, std::size_t n);
  // UTF-16 code units of the text as it would be stored (malformed sequences count as one unit).
  static std::size_t Utf16Length(const std::uint8_t* p, std::size_t n);
  // out becomes the text with every malformed sequence replaced by U+FFFD.
  static void SanitizeUtf8(const std::uint8_t* p, std::size_t n, std::string& out);
  // Writes little-endian UTF-16 code units (at most n of them) to out; returns their number.
  static std::size_t Utf8ToUtf16Le(const std::uint8_t* p, std::size_t n, std::uint8_t* out);
  // out becomes the UTF-8 text of `units` little-endian code units at p.
  static void Utf16LeToUtf8(const std::uint8_t* p, std::size_t units, std::string& out);

  static void AppendUtf8(char32_t cp, std::string& out);
};
