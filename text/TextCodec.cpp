/*
 * Converts text between UTF-8 and UTF-16 and renders it for error messages and terminals. UTF-8
 * decoding goes through NextCodePoint, which reads one code point and moves the caller's pointer
 * on; the loops over it handle ASCII bytes themselves or leave them to its first test. AppendUtf8
 * is the way back, fed by the UTF-16 decoder and SanitizeUtf8. The two templates hold the UTF-16
 * logic once, and the lambdas passed in decide how a unit is stored or fetched. Excerpt works on
 * raw bytes without decoding. No state is kept between calls.
 */
#include "text/TextCodec.h"

#include <cstdio>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// UTF-8 to UTF-16 code units, each handed to put.
template <class Put>
void EncodeUtf16(const std::uint8_t* p, std::size_t n, Put&& put) {
  const std::uint8_t* end = p + n;
  while (p < end) {
    if (*p < 0x80) {
      put(*p++);
      continue;
    }
    const char32_t cp = TextCodec::NextCodePoint(p, end);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: the top ten bits, 0x3D, give 0xD83D and the
      // low ten, 0x200, give 0xDE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
}

// `units` UTF-16 code units, the i-th given by unit(i), to UTF-8.
template <class Unit>
void DecodeUtf16(std::size_t units, Unit&& unit, std::string& out) {
  out.clear();
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = unit(i);
    // The bound on i + 1 keeps unit() from being asked for an index past the end when the text
    // stops on a high surrogate.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t next = unit(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        TextCodec::AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00), out);
        // The low half is already used. After an unpaired high surrogate i is not moved here, so
        // the unit behind it is still decoded in its own turn.
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = kReplacement;
    TextCodec::AppendUtf8(u, out);
  }
}

}  // namespace

// Needs p < end, as the first byte is read unchecked. E2 82 AC starts with cp = 2, becomes 0x82,
// then 0x20AC.
char32_t TextCodec::NextCodePoint(const std::uint8_t*& p, const std::uint8_t* end) {
  const std::uint8_t b0 = *p;
  if (b0 < 0x80) {
    ++p;
    return b0;
  }
  int length;
  char32_t cp;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a character; stepping over the byte keeps
    // callers' loops moving.
    ++p;
    return kReplacement;
  }
  const std::uint8_t* q = p + 1;
  for (int i = 1; i < length; ++i, ++q) {
    if (q >= end) {
      p = q;
      return kReplacement;
    }
    const std::uint8_t b = *q;
    const std::uint8_t min = i == 1 ? lo : 0x80;
    const std::uint8_t max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is not consumed, since it may start the next character: E2 82 41 gives
      // one U+FFFD, then 'A'.
      p = q;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  p = q;
  return cp;
}

bool TextCodec::IsValidUtf8(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t* end = p + n;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::uint8_t* start = p;
    const char32_t cp = NextCodePoint(p, end);
    // A literal U+FFFD in the text is three bytes EF BF BD; anything else that decodes to it was malformed.
    if (cp == kReplacement && !(p - start == 3 && start[0] == 0xEF && start[1] == 0xBF && start[2] == 0xBD))
      return false;
  }
  return true;
}

std::size_t TextCodec::Utf16Length(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t* end = p + n;
  std::size_t units = 0;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      ++units;
      continue;
    }
    // Must count as EncodeUtf16 writes, or a length computed here would not match the units
    // produced.
    units += NextCodePoint(p, end) >= 0x10000 ? 2 : 1;
  }
  return units;
}

// Does no checking of its own: cp must be at most 0x10FFFF and no surrogate, which the callers
// here ensure beforehand.
void TextCodec::AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// p must not point into out, which is cleared before the first read. The result can outgrow n, as
// one bad byte becomes three.
void TextCodec::SanitizeUtf8(const std::uint8_t* p, std::size_t n, std::string& out) {
  const std::uint8_t* end = p + n;
  out.clear();
  out.reserve(n);
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    AppendUtf8(NextCodePoint(p, end), out);
  }
}

// Room for 2 * n bytes at out is enough, because no sequence yields more units than it has bytes.
std::size_t TextCodec::Utf8ToUtf16Le(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
  std::uint8_t* o = out;
  EncodeUtf16(p, n, [&o](char32_t unit) {
    o[0] = static_cast<std::uint8_t>(unit & 0xFF);
    o[1] = static_cast<std::uint8_t>(unit >> 8);
    o += 2;
  });
  return static_cast<std::size_t>(o - out) / 2;
}

void TextCodec::Utf16LeToUtf8(const std::uint8_t* p, std::size_t units, std::string& out) {
  DecodeUtf16(units, [p](std::size_t i) { return static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8)); }, out);
}

std::u16string TextCodec::Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  EncodeUtf16(Bytes(text), text.size(), [&out](char32_t unit) { out.push_back(static_cast<char16_t>(unit)); });
  return out;
}

std::string TextCodec::Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  DecodeUtf16(units.size(), [units](std::size_t i) { return static_cast<char32_t>(units[i]); }, out);
  return out;
}

std::string TextCodec::Excerpt(std::string_view text, std::size_t limit) {
  std::size_t end = text.size();
  if (end > limit) {
    // text[end] is the first byte left out; if it is a continuation byte, the cut splits a
    // character. With limit 60 and a three-byte character at 59 to 61, end drops to 59.
    end = limit;
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    unsigned code = c;
    if (c == 0xC2 && i + 1 < end && static_cast<std::uint8_t>(text[i + 1]) >= 0x80 && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F)
      code = static_cast<std::uint8_t>(text[++i]);
    else if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u00";
    out += hex[code >> 4];
    out += hex[code & 15];
  }
  // The limit counts bytes of the input, so escapes and these dots can make the result longer.
  if (end < text.size()) out += "...";
  return out;
}

std::string TextCodec::ForTerminal(std::string_view text) {
  std::string out;
  const std::uint8_t* p = Bytes(text);
  const std::uint8_t* end = p + text.size();
  while (p < end) {
    const std::uint8_t* start = p;
    const char32_t cp = NextCodePoint(p, end);
    const bool replaced = cp == 0xFFFD && !(p - start == 3 && start[0] == 0xEF && start[1] == 0xBF && start[2] == 0xBD);
    char code[8];
    if (replaced) {
      // Escapes exactly the bytes NextCodePoint consumed, so E2 82 41 shows as \xe2\x82 followed
      // by A.
      for (const std::uint8_t* b = start; b < p; ++b) {
        std::snprintf(code, sizeof code, "\\x%02x", *b);
        out += code;
      }
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(cp));
      out += code;
    } else {
      out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    }
  }
  return out;
}
